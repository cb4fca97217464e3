#!/usr/bin/env bash
# How long a plain user's infected open waits for its refusal while the guard is
# attacked, against the same with no attack (the ratio): the whole guard (QelAVSrv
# with its daemon and shared engine; test definitions, or real-size ones) on a private
# tmpfs.
#   - the engine server stopped (SIGSTOP), limited to 3 descriptors (prlimit), ended
#     (SIGTERM): done here as root, since no other user can any more;
#   - 50 slow and 20 garbage senders of nobody on the agents' endpoint and on the
#     service's window;
#   - a zip bomb (an archive of archives of zeros) opened again and again by nobody;
#   - the service killed (SIGKILL) in the middle of the opens, and started again by its
#     daemon: how many passed, and the longest wait (the open made while it was away);
#   - the daemon killed likewise, started again by the service.
#
#   sudo bench/guard/attacks.sh [BUILD_DIR] [--real-size]
# --real-size: definitions of a real database's size (bench/engine/real_size_database.sh,
# about 40 s to make; a load takes seconds), so that the restarts show what they cost.
# Runs as root in a mount namespace of its own; nothing of the machine is watched. The
# service's log stays in /tmp/vz-guard-attacks.log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
real_size="${2:-}"

if [ "$(id -u)" != 0 ]; then
    echo "bench/guard/attacks.sh: needs root (fanotify and a private mount namespace)" >&2
    exit 1
fi
if [ -z "${VZ_GUARD_BENCH_INNER:-}" ]; then
    VZ_GUARD_BENCH_INNER=1 exec unshare --mount --propagation private "$0" "$build" "$real_size"
fi

bench="$build/bench/guard/guard_bench"
opens=60
user=64077       # the plain user whose opens are timed (no account needs it)
nobody="$(id -u nobody)"

work="$(mktemp -d /tmp/vz-guard-attacks-XXXXXX)"
mount -t tmpfs -o size=3g vz-attacks "$work"
chmod 0755 "$work"
pids=()
service_pid=""
cleanup() {
    # The service's log (with its daemon's and engine's lines) outlives the run.
    cp "$work/QelAVSrv.log" /tmp/vz-guard-attacks.log 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
    pkill -f "$work/app/" 2>/dev/null || true
    wait 2>/dev/null || true
    umount -l "$work" 2>/dev/null || true
    rmdir "$work" 2>/dev/null || true
}
trap cleanup EXIT

mkdir -p "$work/app" "$work/reg" "$work/run" "$work/services" "$work/files"
chmod 0777 "$work/files"
cp -a "$build/appdir/." "$work/app/"
if [ "$real_size" = --real-size ]; then
    # shellcheck source=../engine/real_size_database.sh
    source "$root/bench/engine/real_size_database.sh"
    make_real_size_database "$work/db"
    "$work/app/vodazedad-vdf" --output "$work/app/ANTIVIR.VDF" --from "$work/db" >/dev/null
    rm -rf "$work/db"
    echo "definitions of real size: $(du -m "$work/app/ANTIVIR.VDF" | cut -f1) MB"
fi
chmod -R a+rX "$work/app"
export VODAZEDAD_REGISTRY_DIR="$work/reg" VODAZEDAD_RUNTIME_DIR="$work/run" VODAZEDAD_SERVICES_DIR="$work/services"
export VODAZEDAD_GUARD_ROOTS="$work" VODAZEDAD_ENGINE_USER=64078
log="$work/QelAVSrv.log"

start_service() {
    "$work/app/QelAVSrv" 2>>"$log" &
    service_pid=$!
    for _ in $(seq 1200); do
        [ "$(grep -c "QelAVSrv: guarding" "$log")" -ge "$1" ] && return 0
        sleep 0.1
    done
    echo "the service did not come to guard:" >&2
    cat "$log" >&2
    exit 1
}
engine_pid() { pgrep -f "^$work/app/vodazedad-engine" | head -n1; }
# p50 p99 longest passed
refusals() { "$bench" refusals "$opens" "$user" "$work/files"; }

: >"$log"
start_service 1
read -r b50 b99 bmax bpassed < <(refusals)
printf '%-44s %8s %8s %8s %6s %8s\n' "refusal of an infected open while ..." "p50 ms" "p99 ms" "max ms" "passed" "p99/none"
row() { # name p50 p99 max passed
    local ratio
    ratio=$(awk -v a="$3" -v b="$b99" 'BEGIN { if (a == "-" || b <= 0) print "-"; else printf "%.2f", a / b }')
    printf '%-44s %8s %8s %8s %6s %8s\n' "$1" "$2" "$3" "$4" "$5" "$ratio"
}
row "nothing else happens" "$b50" "$b99" "$bmax" "$bpassed"

# Floods of nobody on each endpoint the guard listens on.
for socket in $(find "$work/run" -maxdepth 2 -type s -name 'qelavsrv*' | sort); do
    setpriv --reuid="$nobody" --regid="$nobody" --clear-groups "$bench" flood "$socket" 50 20 >/dev/null &
    pids+=($!)
    sleep 1
    read -r a b c d < <(refusals)
    kill "${pids[-1]}" 2>/dev/null || true
    wait "${pids[-1]}" 2>/dev/null || true
    row "50 slow, 20 garbage senders on $(basename "$socket")" "$a" "$b" "$c" "$d"
done

# A zip bomb opened again and again by nobody.
mkdir "$work/bomb"
(cd "$work/bomb" && head -c 90M /dev/zero > z0 && for i in 1 2 3 4; do ln z0 "z$i"; done && zip -q -9 inner.zip z? && rm z? \
    && for i in 1 2 3; do cp inner.zip "i$i.zip"; done && zip -q -0 ../files/bomb.zip inner.zip i?.zip)
rm -r "$work/bomb"
chown "$nobody:$nobody" "$work/files/bomb.zip"
setpriv --reuid="$nobody" --regid="$nobody" --clear-groups sh -c "while :; do cat '$work/files/bomb.zip' >/dev/null 2>&1; done" &
pids+=($!)
sleep 1
read -r a b c d < <(refusals)
kill "${pids[-1]}" 2>/dev/null || true
row "nobody opens a zip bomb (2.8 s to test)" "$a" "$b" "$c" "$d"

# The service killed in the middle of the opens: its daemon starts it again as it was
# started, and the opens made meanwhile wait for it.
opens=200
refusals >"$work/killed.txt" &
timed=$!
sleep 0.3
kill -KILL "$service_pid"
wait "$service_pid" 2>/dev/null || true
service_pid=""
wait "$timed"
read -r a b c d <"$work/killed.txt"
row "the service is killed and started again" "$a" "$b" "$c" "$d"
grep -c "QelAVSrv: guarding" "$log" | grep -qx 2 || { echo "the service was not started again:" >&2; cat "$log" >&2; exit 1; }

# The daemon killed likewise: its watch is kept by the service, which answers the
# opens meanwhile and hands the watch to the daemon it starts again.
refusals >"$work/killed.txt" &
timed=$!
sleep 0.3
kill -KILL "$(cat "$work/run/services/QelAVMon.pid")"
wait "$timed"
read -r a b c d <"$work/killed.txt"
row "the daemon is killed and started again" "$a" "$b" "$c" "$d"

# Last: the server attacked is replaced, and the service holds up its thread meanwhile.
# The engine server stopped, limited, ended.
pid="$(engine_pid)"
kill -STOP "$pid"
read -r a b c d < <(refusals)
kill -CONT "$pid"
row "the engine server is stopped (SIGSTOP)" "$a" "$b" "$c" "$d"
pid="$(engine_pid)"
if prlimit --pid "$pid" --nofile=3:3 2>/dev/null; then
    read -r a b c d < <(refusals)
    row "the engine server has 3 descriptors (prlimit)" "$a" "$b" "$c" "$d"
else
    # Not even root here (no CAP_SYS_RESOURCE over a process that is not dumpable).
    printf '%-44s %s\n' "the engine server has 3 descriptors (prlimit)" "refused by the kernel"
fi
kill -TERM "$(engine_pid)" 2>/dev/null || true
read -r a b c d < <(refusals)
row "the engine server was ended (SIGTERM)" "$a" "$b" "$c" "$d"
