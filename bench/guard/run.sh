#!/usr/bin/env bash
# What the guard costs the programs that open files: the interception daemon on a
# private tmpfs with a minimal service that answers "allow" at once, and the whole
# guard (QelAVSrv with its engine and the default definitions, starting the daemon
# itself), against the guard off. Added latency of one open (p50, p99) of an unwatched file and of watched files
# (two in turn, so each is asked about), and the time of copying a tree of 10,000 small
# files (half with a watched extension) within the tmpfs.
#
#   sudo bench/guard/run.sh [BUILD_DIR]
# Runs as root in a mount namespace of its own; nothing of the machine is watched.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"

if [ "$(id -u)" != 0 ]; then
    echo "bench/guard/run.sh: needs root (fanotify and a private mount namespace)" >&2
    exit 1
fi
if [ -z "${VZ_GUARD_BENCH_INNER:-}" ]; then
    VZ_GUARD_BENCH_INNER=1 exec unshare --mount --propagation private "$0" "$build"
fi

bench="$build/bench/guard/guard_bench"
daemon="$build/appdir/QelAVMon"
opens=20000
rounds=3
files=10000

work="$(mktemp -d /tmp/vz-guard-bench-XXXXXX)"
mount -t tmpfs -o size=512m vz-bench "$work"
daemon_pid=""
client_pid=""
service_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
    [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null || true
    [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    umount -l "$work" 2>/dev/null || true
    rmdir "$work" 2>/dev/null || true
}
trap cleanup EXIT

letter="$("$bench" letter "$work")"
mkdir -p "$work/t" "$work/src" "$work/run"
: >"$work/run/helpers.log"
head -c 4096 /dev/urandom > "$work/t/plain.dat"
cp "$work/t/plain.dat" "$work/t/a.txt"
cp "$work/t/plain.dat" "$work/t/b.txt"
python3 - "$work/src" "$files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, "d%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    name = "f%05d.%s" % (i, "txt" if i % 2 == 0 else "dat")
    with open(os.path.join(folder, name), "wb") as out:
        out.write(os.urandom(512 + (i * 37) % 3584))
PY

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
copy_time() {
    for r in $(seq $rounds); do
        rm -rf "$work/dst"
        local s e
        s=$(date +%s.%N)
        cp -r "$work/src" "$work/dst"
        e=$(date +%s.%N)
        awk -v s="$s" -v e="$e" 'BEGIN {printf "%.3f\n", e - s}'
    done | median
}
measure() {
    read -r un50 un99 < <("$bench" opens $opens "$work/t/plain.dat")
    read -r wa50 wa99 < <("$bench" opens $opens "$work/t/a.txt" "$work/t/b.txt")
    copy=$(copy_time)
    echo "$un50 $un99 $wa50 $wa99 $copy"
}

# Warm the caches once.
"$bench" opens 2000 "$work/t/plain.dat" >/dev/null
cp -r "$work/src" "$work/warm" && rm -rf "$work/warm"

read -r off_un50 off_un99 off_wa50 off_wa99 off_copy < <(measure)

# Starts a helper in the background and waits for its "ready" line.
start_ready() {
    local out="$1"; shift
    "$@" >"$out" 2>>"$work/run/helpers.log" &
    started_pid=$!
    for _ in $(seq 200); do grep -q ready "$out" 2>/dev/null && return 0; sleep 0.05; done
    echo "bench/guard/run.sh: $1 did not start" >&2
    cat "$work/run/"*.log >&2
    exit 1
}

# What any permission-event listener costs: one that allows everything at once.
start_ready "$work/run/bare.out" "$bench" bare "$work"
client_pid=$started_pid
read -r bare_un50 bare_un99 < <("$bench" opens $opens "$work/t/plain.dat")
bare_copy=$(copy_time)
kill "$client_pid"; wait "$client_pid" 2>/dev/null || true; client_pid=""

# The daemon watches only this tmpfs, never the machine's own file systems.
export VODAZEDAD_RUNTIME_DIR="$work/run" VODAZEDAD_GUARD_ROOTS="$work"
"$daemon" 2>"$work/run/QelAVMon.log" &
daemon_pid=$!
for _ in $(seq 200); do [ -S "$work/run/driver/QelAVMon" ] && break; sleep 0.05; done
start_ready "$work/run/client.out" "$bench" answer "$work/run/driver/QelAVMon" "$letter"
client_pid=$started_pid

read -r on_un50 on_un99 on_wa50 on_wa99 on_copy < <(measure)

kill "$client_pid"; wait "$client_pid" 2>/dev/null || true; client_pid=""
kill "$daemon_pid"; wait "$daemon_pid" 2>/dev/null || true; daemon_pid=""

# The whole guard: the service reads its own (empty) registry, takes its program's
# folder as the installation folder and starts the daemon through start-stop-daemon.
export VODAZEDAD_REGISTRY_DIR="$work/reg" VODAZEDAD_SERVICES_DIR="$work/services"
mkdir -p "$work/reg" "$work/services"
"$build/appdir/QelAVSrv" 2>"$work/run/QelAVSrv.log" &
service_pid=$!
for _ in $(seq 300); do grep -q "guarding" "$work/run/QelAVSrv.log" && break; sleep 0.05; done
if ! grep -q "guarding" "$work/run/QelAVSrv.log"; then
    echo "bench/guard/run.sh: the guard service did not start" >&2
    cat "$work/run/QelAVSrv.log" >&2
    exit 1
fi
# The first copy fills the engine's verdict cache with the sources; each measured copy
# still has every new file tested.
cp -r "$work/src" "$work/warm" && rm -rf "$work/warm"
read -r svc_un50 svc_un99 svc_wa50 svc_wa99 svc_copy < <(measure)
kill "$service_pid"; wait "$service_pid" 2>/dev/null || true; service_pid=""

report() {
    local title="$1" un50="$2" un99="$3" wa50="$4" wa99="$5" copy="$6"
    echo "$title"
    printf "%-26s %10s %10s %10s\n" "" "guard off" "guard on" "added"
    awk -v a="$off_un50" -v b="$un50" 'BEGIN {printf "%-26s %8.2fus %8.2fus %8.2fus\n", "unwatched open p50", a, b, b - a}'
    awk -v a="$off_un99" -v b="$un99" 'BEGIN {printf "%-26s %8.2fus %8.2fus %8.2fus\n", "unwatched open p99", a, b, b - a}'
    awk -v a="$off_wa50" -v b="$wa50" 'BEGIN {printf "%-26s %8.2fus %8.2fus %8.2fus\n", "watched open p50", a, b, b - a}'
    awk -v a="$off_wa99" -v b="$wa99" 'BEGIN {printf "%-26s %8.2fus %8.2fus %8.2fus\n", "watched open p99", a, b, b - a}'
    awk -v a="$off_copy" -v b="$copy" 'BEGIN {printf "%-26s %9.3fs %9.3fs %9.1f%%\n", "copy of the tree", a, b, (b / a - 1) * 100}'
}
echo "guard on a private tmpfs (drive $letter:); $opens opens, $files files copied, median of $rounds copies"
report "the daemon with a minimal service answering allow:" "$on_un50" "$on_un99" "$on_wa50" "$on_wa99" "$on_copy"
report "the whole guard (QelAVSrv, its engine, the default definitions):" "$svc_un50" "$svc_un99" "$svc_wa50" "$svc_wa99" "$svc_copy"
echo "a bare listener allowing every open at once (the kernel's own share):"
awk -v a="$off_un50" -v b="$bare_un50" 'BEGIN {printf "%-26s %8.2fus %8.2fus %8.2fus\n", "unwatched open p50", a, b, b - a}'
awk -v a="$off_copy" -v b="$bare_copy" 'BEGIN {printf "%-26s %9.3fs %9.3fs %9.1f%%\n", "copy of the tree", a, b, (b / a - 1) * 100}'
awk -v a="$off_un50" -v b="$svc_un50" -v c="$off_copy" -v d="$svc_copy" 'BEGIN {
    printf "goals (whole guard): unwatched p50 added %.2fus (< 30us: %s); copy %.1f%% slower (<= 20%%: %s)\n",
        b - a, (b - a < 30) ? "met" : "missed", (d / c - 1) * 100, (d / c - 1 <= 0.20) ? "met" : "missed" }'
