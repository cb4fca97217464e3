#!/usr/bin/env bash
# What the guard costs everyday desktop work, against the guard off and against
# ClamAV's on-access scanning (clamonacc passing descriptors to clamd, prevention on)
# with the same signatures. Everything happens on an ext4 image of its own,
# loop-mounted in a private mount namespace; that mount is the only file system
# either guard watches. Rows, each the median of interleaved rounds (off, ours, peer;
# and a bare listener that allows every open at once, the kernel's own share):
#   - copying a real tree of about 10,000 files (cp -a) and unpacking a tarball of
#     /usr/include (tar -xf);
#   - reading every file of a fresh copy of the tree twice, both passes timed;
#   - the latency of one open (+close) of an unwatched (.dat) and of a watched (.txt)
#     file: each of 2,000 files opened once for the first time, and one file opened
#     again and again.
#
#   sudo bench/guard/desktop.sh [BUILD_DIR]
# BUILD_DIR (the repository's build/ unless given) is copied at the start, so it may be
# rebuilt while this runs. For a quick try with small sizes:
#   sudo VZ_DESKTOP_FILES=1000 VZ_DESKTOP_ROUNDS=1 bench/guard/desktop.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
self="bench/guard/desktop.sh"

if [ "$(id -u)" != 0 ]; then
    echo "$self: needs root (fanotify, a loop mount and a private mount namespace)" >&2
    exit 1
fi
if [ -z "${VZ_DESKTOP_BENCH_INNER:-}" ]; then
    # The whole run is bounded; a signal to it still cleans up (see the traps below).
    VZ_DESKTOP_BENCH_INNER=1 exec timeout -k 60 4h unshare --mount --propagation private "$0" "$build"
fi

rounds="${VZ_DESKTOP_ROUNDS:-3}"
tree_files="${VZ_DESKTOP_FILES:-10000}"
first_opens="${VZ_DESKTOP_FIRST_OPENS:-2000}"
repeat_opens="${VZ_DESKTOP_REPEAT_OPENS:-20000}"
step_limit=900 # seconds any one measured step may take
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'

for tool in "$build/appdir/QelAVSrv" "$build/appdir/vodazedad-vdf" "$build/bench/guard/guard_bench"; do
    [ -x "$tool" ] || { echo "$self: $tool is missing (build first)" >&2; exit 1; }
done

# The image lives on disk beside the mount point, never inside the mount.
work="$(mktemp -d /tmp/vz-desktop-bench-XXXXXX)"
chmod 755 "$work" # clamd, as user clamav, reads its databases below it
mnt="$work/mnt"
image="$work/disk.img"
snap="$work/snapshot"
service_pid=""
clamd_pid=""
onacc_pid=""

# Our own processes started from the snapshot (the service and the daemon it starts).
snapshot_pids() {
    local p exe
    for p in /proc/[0-9]*; do
        exe="$(readlink "$p/exe" 2>/dev/null)" || continue
        case "$exe" in "$snap"/*) echo "${p#/proc/}" ;; esac
    done
}
# Ends one process we started: SIGTERM, then SIGKILL after 20 s.
stop_pid() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    set +e
    stop_pid "${bare_pid:-}"
    stop_pid "$onacc_pid"
    stop_pid "$clamd_pid"
    stop_pid "$service_pid"
    for pid in $(snapshot_pids); do stop_pid "$pid"; done
    wait 2>/dev/null
    if mountpoint -q "$mnt" 2>/dev/null; then
        umount "$mnt" 2>/dev/null || umount -l "$mnt"
    fi
    mountpoint -q "$mnt" 2>/dev/null || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

now() { date +%s.%N; }
log() { echo "[$(date +%H:%M:%S)] $*" >&2; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]}'; }

# A copy of the build: the service takes its program's folder as the installation folder.
log "snapshot of $build"
mkdir -p "$snap/appdir"
cp -a "$build/appdir/." "$snap/appdir/"
cp "$build/bench/guard/guard_bench" "$snap/guard_bench"
bench="$snap/guard_bench"

# The peer gets the signatures of our definitions as plain databases.
peer_db="$work/peer-db"
"$snap/appdir/vodazedad-vdf" "$root/outside/savapi/signatures/definitions.ini" "$work/definitions.vdf" --extract "$peer_db" >/dev/null
if ! cmp -s "$work/definitions.vdf" "$snap/appdir/ANTIVIR.VDF"; then
    log "the build's ANTIVIR.VDF differs from this tree's signatures; both guards use this tree's"
    cp "$work/definitions.vdf" "$snap/appdir/ANTIVIR.VDF"
fi
chmod -R a+rX "$peer_db"

# The watched file system: a sparse ext4 image, fully initialised now so that no
# background initialisation runs during the measurements, and with direct I/O on the
# loop device so that its data is not cached twice.
log "ext4 image and the trees on it"
truncate -s 3G "$image"
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$image"
mkdir "$mnt"
mount -o loop "$image" "$mnt"
loopdev="$(findmnt -n -o SOURCE "$mnt")"
losetup --direct-io=on "$loopdev" 2>/dev/null || log "(no direct I/O on $loopdev)"
mnt_id="$(awk -v m="$mnt" '$5 == m {print $1}' /proc/self/mountinfo)"
mnt_dev="$(printf '%x' $(( ($(stat -c '%Hd' "$mnt") << 20) | $(stat -c '%Ld' "$mnt") )))"

# A real tree of documentation: the first files of /usr/share/doc, then /usr/share/man.
(cd / && LC_ALL=C find usr/share/doc usr/share/man -type f) | LC_ALL=C sort | awk -v n="$tree_files" 'NR <= n' >"$work/sources.list"
mkdir "$mnt/tree"
(cd / && xargs -d '\n' -a "$work/sources.list" cp -a --parents -t "$mnt/tree")
tar -C /usr -cf "$mnt/include.tar" include
find "$mnt/tree" -type f -print0 >"$work/tree.files"
tree_count="$(tr -cd '\0' <"$work/tree.files" | wc -c)"
tree_mb="$(du -sm "$mnt/tree" | cut -f1)"
tar_mb="$(du -m "$mnt/include.tar" | cut -f1)"
tar_count="$(tar -tf "$mnt/include.tar" | wc -l)"
mkdir -p "$mnt/probe" "$work/res" "$work/lists"

# Every fanotify mark of the given processes must be on the benchmark's file system
# (mount marks on its mount, inode and file system marks on its device).
check_marks() {
    local pid fd
    for pid in "$@"; do
        for fd in /proc/"$pid"/fd/*; do
            [ "$(readlink "$fd" 2>/dev/null)" = "anon_inode:[fanotify]" ] || continue
            if ! cat "/proc/$pid/fdinfo/${fd##*/}" 2>/dev/null | awk -v mnt="$mnt_id" -v dev="$mnt_dev" '
                /^fanotify / { for (i = 2; i <= NF; i++) { split($i, kv, ":")
                    if ((kv[1] == "mnt_id" && kv[2] != mnt) || (kv[1] == "sdev" && kv[2] != dev)) { print; bad = 1 } } }
                END { exit bad }' >&2; then
                echo "$self: process $pid watches something besides $mnt; stopping" >&2
                exit 1
            fi
        done
    done
}

# Waits until opening a new file with the test virus's content is refused.
wait_refused() {
    local tag="$1" i f
    for i in $(seq 300); do
        f="$mnt/probe/$tag-$i.exe"
        if printf '%s' "$eicar" >"$f" 2>/dev/null && ! cat "$f" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.2
    done
    return 1
}

check_guard_marks() {
    local pids
    mapfile -t pids < <(snapshot_pids)
    check_marks "${pids[@]}"
}
start_ours() {
    local d="$work/ours-$1"
    mkdir -p "$d/reg" "$d/run" "$d/services"
    # An empty registry and runtime folders of its own; only the image is watched.
    export VODAZEDAD_REGISTRY_DIR="$d/reg" VODAZEDAD_RUNTIME_DIR="$d/run" VODAZEDAD_SERVICES_DIR="$d/services" VODAZEDAD_GUARD_ROOTS="$mnt"
    "$snap/appdir/QelAVSrv" 2>"$d/QelAVSrv.log" &
    service_pid=$!
    for _ in $(seq 600); do grep -q "guarding" "$d/QelAVSrv.log" && break; kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
    if ! grep -q "guarding" "$d/QelAVSrv.log" || ! wait_refused "ours-$1"; then
        echo "$self: our guard did not come on" >&2
        cat "$d/QelAVSrv.log" >&2
        exit 1
    fi
    check_guard_marks
}
stop_ours() {
    check_guard_marks
    stop_pid "$service_pid"
    service_pid=""
    for pid in $(snapshot_pids); do
        log "(a process of the guard outlived the service: $pid)"
        stop_pid "$pid"
    done
    rm -f "$mnt"/probe/*
}

peer_reason=""
# clamd as user clamav on a socket of its own, clamonacc in the foreground as root.
start_peer() {
    local d="$work/peer-$1" i
    mkdir -p "$d/tmp"
    cat >"$d/clamd.conf" <<EOF
LocalSocket $d/clamd.sock
LocalSocketMode 660
User clamav
Foreground yes
DatabaseDirectory $peer_db
TemporaryDirectory $d/tmp
LogFile $d/clamd.log
LogTime yes
EOF
    cat >"$d/clamonacc.conf" <<EOF
LocalSocket $d/clamd.sock
OnAccessIncludePath $mnt
OnAccessPrevention yes
OnAccessExcludeUname clamav
EOF
    chown -R clamav:clamav "$d"
    clamd --config-file="$d/clamd.conf" >"$d/clamd.out" 2>&1 &
    clamd_pid=$!
    for i in $(seq 600); do
        [ -S "$d/clamd.sock" ] && break
        kill -0 "$clamd_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -S "$d/clamd.sock" ]; then
        peer_reason="clamd did not start: $(tail -2 "$d/clamd.out" "$d/clamd.log" 2>/dev/null | tr '\n' ' ')"
        return 1
    fi
    clamonacc -F --fdpass -c "$d/clamonacc.conf" --log="$d/clamonacc.log" >"$d/clamonacc.out" 2>&1 &
    onacc_pid=$!
    if ! wait_refused "peer-$1"; then
        peer_reason="clamonacc did not refuse a test virus: $(tail -3 "$d/clamonacc.out" "$d/clamonacc.log" 2>/dev/null | tr '\n' ' ')"
        return 1
    fi
    check_marks "$onacc_pid"
}
stop_peer() {
    [ -n "$onacc_pid" ] && check_marks "$onacc_pid"
    stop_pid "${bare_pid:-}"
    stop_pid "$onacc_pid"
    onacc_pid=""
    stop_pid "$clamd_pid"
    clamd_pid=""
    rm -f "$mnt"/probe/*
}

# Runs one step under the time limit and prints its seconds; fails with the step.
timed() {
    local s e
    sync -f "$mnt"
    s=$(now)
    timeout "$step_limit" "$@" >/dev/null || return 1
    e=$(now)
    awk -v s="$s" -v e="$e" 'BEGIN {printf "%.3f", e - s}'
}
record() { echo "$2 $3" >>"$work/res/$1"; }

# With the guard off: a fresh copy of the tree and the files of the open latencies for
# one configuration, so that its first reads and first opens meet unexamined files.
prepare() {
    local cfg="$1"
    cp -a "$mnt/tree" "$mnt/fresh-$cfg"
    find "$mnt/fresh-$cfg" -type f -print0 >"$work/lists/fresh-$cfg"
    python3 - "$mnt/opens-$cfg" "$first_opens" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for ext in ("dat", "txt"):
    os.makedirs(os.path.join(root, ext))
    for i in range(count):
        with open(os.path.join(root, ext, "f%05d.%s" % (i, ext)), "wb") as out:
            out.write(os.urandom(4096))
    with open(os.path.join(root, "repeat." + ext), "wb") as out:
        out.write(os.urandom(4096))
PY
}

# The rows for one configuration whose guard (if any) is on; fails on the first step
# that fails.
measure() {
    local cfg="$1" t ext p50 p99 files
    # Every file of the source tree and the tarball are read once first, as a desktop's
    # files have been read before: a guard may examine them here (and remember them),
    # and the measured copy and unpack read them again.
    timeout "$step_limit" xargs -0 -a "$work/tree.files" cat >/dev/null || return 1
    timeout "$step_limit" cat "$mnt/include.tar" >/dev/null || return 1

    t=$(timed cp -a "$mnt/tree" "$mnt/copy-$cfg") || return 1
    record "$cfg" copy "$t"
    rm -rf "$mnt/copy-$cfg"
    mkdir "$mnt/unpack-$cfg"
    t=$(timed tar -xf "$mnt/include.tar" -C "$mnt/unpack-$cfg") || return 1
    record "$cfg" unpack "$t"
    rm -rf "$mnt/unpack-$cfg"

    t=$(timed xargs -0 -a "$work/lists/fresh-$cfg" cat) || return 1
    record "$cfg" read1 "$t"
    t=$(timed xargs -0 -a "$work/lists/fresh-$cfg" cat) || return 1
    record "$cfg" read2 "$t"

    for ext in dat txt; do
        files=("$mnt/opens-$cfg/$ext"/*)
        read -r p50 p99 < <(timeout "$step_limit" "$bench" opens "${#files[@]}" "${files[@]}") || return 1
        record "$cfg" "$ext-first50" "$p50"
        record "$cfg" "$ext-first99" "$p99"
        "$bench" opens 1 "$mnt/opens-$cfg/repeat.$ext" >/dev/null || return 1
        read -r p50 p99 < <(timeout "$step_limit" "$bench" opens "$repeat_opens" "$mnt/opens-$cfg/repeat.$ext") || return 1
        record "$cfg" "$ext-repeat50" "$p50"
        record "$cfg" "$ext-repeat99" "$p99"
    done
}

# The kernel's share: a bare listener of permission events on the mount that allows
# every open at once, with no logic and no marks (each source and each new file of a
# copy is one event).
bare_pid=""
start_bare() {
    "$bench" bare "$mnt" >"$work/bare.out" 2>&1 &
    bare_pid=$!
    for _ in $(seq 100); do grep -q ready "$work/bare.out" 2>/dev/null && return 0; sleep 0.05; done
    return 1
}

for round in $(seq "$rounds"); do
    configs="off ours bare"
    [ -z "$peer_reason" ] && configs="$configs peer"
    for cfg in $configs; do prepare "$cfg"; done
    for cfg in $configs; do
        log "round $round: $cfg"
        case "$cfg" in
        off)
            measure off || { echo "$self: a step failed with the guard off" >&2; exit 1; }
            ;;
        bare)
            start_bare || { echo "$self: the bare listener did not start" >&2; exit 1; }
            measure bare || { echo "$self: a step failed under the bare listener" >&2; exit 1; }
            stop_pid "$bare_pid"
            bare_pid=""
            ;;
        ours)
            start_ours "$round"
            measure ours || { echo "$self: a step failed under our guard (see $work/ours-$round)" >&2; exit 1; }
            stop_ours
            ;;
        peer)
            if start_peer "$round"; then
                measure peer || peer_reason="a step failed under clamonacc in round $round"
            fi
            stop_peer
            [ -n "$peer_reason" ] && log "peer: $peer_reason"
            ;;
        esac
    done
    rm -rf "$mnt"/fresh-* "$mnt"/opens-*
done

value() { [ -s "$work/res/$1" ] && awk -v k="$2" '$1 == k {print $2}' "$work/res/$1" | median || true; }

met_count=0
goal_count=0
judged=""
# Counts one goal; CONDITION is an awk expression of a (ours), b and g. Sets $judged.
judge() {
    goal_count=$((goal_count + 1))
    if awk -v a="$2" -v b="$3" -v g="$4" "BEGIN {exit !($1)}"; then
        met_count=$((met_count + 1))
        judged=met
    else
        judged=missed
    fi
}
format="%-22s %10s %10s %10s %11s %11s  %-22s %s\n"
# A timed row: seconds, ratios to the guard off, the goal (a highest ratio) if any.
time_row() {
    local label="$1" key="$2" goal="$3" off ours peer ours_r peer_r="n/a" goal_text="" ahead="n/a"
    off=$(value off "$key"); ours=$(value ours "$key"); peer=$(value peer "$key")
    ours_r=$(awk -v a="$ours" -v b="$off" 'BEGIN {printf "%.2fx", a / b}')
    if [ -n "$goal" ]; then
        judge "a / b <= g" "$ours" "$off" "$goal"
        goal_text="<= ${goal}x: $judged"
    fi
    if [ -n "$peer" ] && [ -z "$peer_reason" ]; then
        peer_r=$(awk -v a="$peer" -v b="$off" 'BEGIN {printf "%.2fx", a / b}')
        judge "a < b" "$ours" "$peer" 0
        ahead=$judged
        peer="${peer}s"
    else
        peer="n/a"
    fi
    printf "$format" "$label" "${off}s" "${ours}s" "$peer" "$ours_r" "$peer_r" "$goal_text" "$ahead"
}
# A latency row: microseconds, added to the guard off, the goal (a most added) if any.
latency_row() {
    local label="$1" key="$2" goal="$3" off ours peer ours_a peer_a="n/a" goal_text="" ahead="n/a"
    off=$(value off "$key"); ours=$(value ours "$key"); peer=$(value peer "$key")
    ours_a=$(awk -v a="$ours" -v b="$off" 'BEGIN {printf "%+.2fus", a - b}')
    if [ -n "$goal" ]; then
        judge "a - b < g" "$ours" "$off" "$goal"
        goal_text="< ${goal}us added: $judged"
    fi
    if [ -n "$peer" ] && [ -z "$peer_reason" ]; then
        peer_a=$(awk -v a="$peer" -v b="$off" 'BEGIN {printf "%+.2fus", a - b}')
        judge "a < b" "$ours" "$peer" 0
        ahead=$judged
        peer="${peer}us"
    else
        peer="n/a"
    fi
    printf "$format" "$label" "${off}us" "${ours}us" "$peer" "$ours_a" "$peer_a" "$goal_text" "$ahead"
}

echo
echo "guard on an ext4 loop image of its own; build $build"
echo "tree: $tree_count files ($tree_mb MB) from /usr/share/doc and /usr/share/man; tarball of /usr/include: $tar_count entries ($tar_mb MB)"
echo "median of $rounds interleaved rounds; opens: $first_opens first opens of distinct files, $repeat_opens repeats of one file"
echo "ours: QelAVSrv with its daemon and engine (an empty registry: the default settings)"
echo "peer: $(clamd --version 2>/dev/null | cut -d/ -f1), clamonacc --fdpass with prevention and clamd, the same signatures," \
    "otherwise clamonacc's defaults (files over 5 MB, such as the tarball, are let through unscanned)"
[ -n "$peer_reason" ] && echo "peer: n/a ($peer_reason)"
echo
printf "$format" "" "guard off" "ours" "peer" "ours/off" "peer/off" "goal (ours)" "ours ahead of peer"
time_row "copy of the tree" copy 1.20
time_row "unpack of the tarball" unpack 1.20
time_row "read, first pass" read1 ""
time_row "read, second pass" read2 1.05
latency_row "unwatched first p50" dat-first50 ""
latency_row "unwatched first p99" dat-first99 ""
latency_row "unwatched repeat p50" dat-repeat50 5
latency_row "unwatched repeat p99" dat-repeat99 ""
latency_row "watched first p50" txt-first50 ""
latency_row "watched first p99" txt-first99 ""
latency_row "watched repeat p50" txt-repeat50 5
latency_row "watched repeat p99" txt-repeat99 ""
echo "goals met: $met_count of $goal_count"
for key in copy unpack; do
    awk -v k="$key" -v a="$(value bare "$key")" -v b="$(value off "$key")" \
        'BEGIN {printf "the kernel'"'"'s share, a bare listener allowing every open at once: %s %.2fx the guard off\n", k, a / b}'
done
