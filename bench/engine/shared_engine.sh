#!/usr/bin/env bash
# The shared engine (vodazedad-engine) at real size, against clamd and clamscan with the
# same signatures, in one run. The database is the generated one of real_size.sh (6.45
# million signatures, plus a few for the planted files below), compiled with
# `vodazedad-vdf --from FOLDER` into ANTIVIR.VDF; clamd and clamscan load the plain
# files it was compiled from, with the engine's built-in test signatures beside them.
# Prints each figure with its ratio against the goal:
#   1. the windowed program's start to a ready Main Screen while the shared engine runs,
#      offscreen (VODAZEDAD_REPORT_READY makes it say when the Main Screen is ready);
#      best of 3; goal under 1 s;
#   2. memory: the shared engine + the windowed program (Main Screen shown) + a
#      vodazedad-scan of the corpus through the server + one more client in the guard
#      service's place (an engine handle that holds no engine: vz_engine_bench), against
#      one clamd loaded with the same database; goal at most 1.1 x clamd. Figures: each
#      process's RSS (the server's and the window's highest while the scan runs, the
#      clients' peaks), summed, against clamd's RSS once loaded; the same in PSS
#      (/proc/PID/smaps_rollup) beside it (the second client lives for milliseconds:
#      its peak RSS stands in for its PSS);
#   3. a cold scan of the corpus through the shared engine (VerdictCache=0 in the
#      server's QelAv.SCH, as clamd runs with DisableCache) against
#      `clamdscan --multiscan --fdpass`, clamd loaded already; best of 3 each, taken in
#      turns; goal: ours at least 1.2 x faster. The first scan of a fresh server with
#      its cache on (filling it) is printed too;
#   4. a second scan of the unchanged corpus through the shared engine (its verdicts
#      cached by the first) against `clamscan -d DATABASE` (which loads the database
#      every time); goal at least 50 x;
#   5. vodazedad-scan without a server (VODAZEDAD_PRIVATE_ENGINE=1: it loads its own
#      engine; no verdicts kept from before) next to clamscan: no goal, printed only.
# Every scanner gets the same options (bench/scan/peers.sh), reports only, and the same
# targets: the corpus and a folder of planted files (test files of the built-in
# signatures, one inside a zip, one file for a generated body signature and one for an
# added hash signature). The script checks that both sides find the same number, and
# that our scans went through the server (its log names their connections).
#
#   bench/engine/shared_engine.sh [BUILD_DIR] [CORPUS_DIR]
#
# BUILD_DIR defaults to build/. Without CORPUS_DIR the corpus is a copy of system files,
# made in the work folder: /usr/share/doc, /usr/include, the Python library,
# /usr/share/man and /usr/share/locale without links (44,823 files, 529 MB, many
# compressed, on the Debian 12 machine of the figures); a CORPUS_DIR is scanned as it
# is (the planted files lie in a folder of their own). Runs as root: the server starts
# as root and becomes nobody, the windowed program runs as nobody (as root it would
# install and start the guard service; as a plain user it leaves services alone), and
# clamd runs as root on a socket in the work folder (no TCP). Registry, runtime and
# services folders are temporary. The page cache is warmed once before any timing.
# Needs about 3 GB free under $TMPDIR (or /tmp) and 4 GB of memory; 10 to 15 minutes on
# 2 cores. Everything is in one work folder, removed at the end with every process the
# script started. Not a test: the figures are in docs/engine.md.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
given_corpus="${2:-}"
appdir="$build/appdir"
client_bench="$build/bench/engine/vz_engine_bench"
cold_rounds=3
start_rounds=3

[[ $(id -u) == 0 ]] || { echo "run as root: the server drops to nobody and the windowed program runs as nobody" >&2; exit 2; }
for tool in "$appdir/vodazedad" "$appdir/vodazedad-engine" "$appdir/vodazedad-scan" "$appdir/vodazedad-vdf" \
    "$appdir/SAVAPI.DLL" "$appdir/AVEWIN32.DLL" "$client_bench"; do
    [[ -e "$tool" ]] || { echo "missing $tool: build first (cmake --build $build)" >&2; exit 2; }
done
for tool in clamscan clamd clamdscan setpriv zip; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/packages.txt lists it; scripts/setup.sh installs it)" >&2; exit 2; }
done
source "$root/bench/engine/real_size_database.sh"
source "$root/bench/scan/peers.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/vz-shared-engine-XXXXXX")"
server_pid="" window_pid="" sampled_pid=""
cleanup() {
    for pid in "$sampled_pid" "$window_pid" "$server_pid"; do
        [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    stop_clamd
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# The server runs as nobody: the installation copy must be readable by all.
chmod 0755 "$work"
mkdir -p "$work/registry" "$work/services" "$work/mailfilter" "$work/empty" "$work/planted" "$work/clamd"
mkdir -m 1777 "$work/run"
cp -r "$appdir" "$work/app"
chmod -R a+rX "$work/app"
app="$work/app"
export VODAZEDAD_REGISTRY_DIR="$work/registry" VODAZEDAD_RUNTIME_DIR="$work/run" VODAZEDAD_SERVICES_DIR="$work/services"
export VODAZEDAD_MAIL_FILTER_DIR="$work/mailfilter"
unset VODAZEDAD_PRIVATE_ENGINE

seconds_since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN {printf "%.3f\n", e - s}'; }
# kb_of PID FIELD [FILE]: a "FIELD: N kB" value of /proc/PID/status (or FILE), 0 when gone.
kb_of() {
    local v=""
    [[ -n "$1" ]] && v=$(awk -v f="$2" '$1 == f":" {print $2; exit}' "/proc/$1/${3:-status}" 2>/dev/null) || true
    echo "${v:-0}"
}
mb() { awk -v kb="$1" 'BEGIN {printf "%.0f", kb / 1024}'; }
goal_at_least() { awk -v r="$1" -v g="$2" -v what="$3" 'BEGIN {printf "  %s: %.2f (goal at least %s) %s\n", what, r, g, (r >= g ? "goal met" : "goal missed")}'; }
goal_at_most() { awk -v r="$1" -v g="$2" -v what="$3" 'BEGIN {printf "  %s: %.2f (goal at most %s) %s\n", what, r, g, (r <= g ? "goal met" : "goal missed")}'; }
goal_under() { awk -v r="$1" -v g="$2" -v what="$3" 'BEGIN {printf "  %s: %.3f s (goal under %s s) %s\n", what, r, g, (r < g ? "goal met" : "goal missed")}'; }

echo "The shared engine at real size ($(nproc) cores, $(date +%F); load average $(cut -d' ' -f1-3 /proc/loadavg))"

# The corpus, and the planted files every scanner must find.
if [[ -n "$given_corpus" ]]; then
    corpus="$(cd "$given_corpus" && pwd)"
else
    corpus="$work/corpus"
    corpus_sources=(/usr/share/doc /usr/include /usr/lib/python3* /usr/share/man /usr/share/locale)
fi
source "$root/bench/scan/corpus.sh"
planted="$work/planted"
standard_test=$(sed -n 's/^Vz-Test.StandardFile:0:0://p' "$root/outside/savapi/signatures/standard-test-file.ndb")
appended_block=$(sed -n 's/^Vz-Test.AppendedBlock:0:\*://p' "$root/outside/savapi/signatures/appended-test-block.ndb")
test_program=$(sed -n 's/^Vz-Test.Program:0:\*://p' "$root/outside/savapi/signatures/test-program.ndb")
unhex() { python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]))' "$1"; }
unhex "$standard_test" >"$planted/standard-test-file.com"
{ head -c 3000 /usr/share/common-licenses/GPL-3; unhex "$appended_block"; } >"$planted/appended-block.txt"
{ head -c 700 /dev/zero; unhex "$test_program"; head -c 900 /dev/zero; } >"$planted/test-program.bin"
(cd "$planted" && zip -q test-file.zip standard-test-file.com)
head -c 6000 /dev/urandom >"$planted/hash-signature.dat"
(( $(find "$planted" -type f | wc -l) == 5 )) || { echo "the planted files were not all made" >&2; exit 2; }

# The database: generated, the planted files' hash and body signatures added; compiled
# once. clamd and clamscan get the same files and the built-in test signatures.
start=$(date +%s)
make_real_size_database "$work/db" >/dev/null
body=$(sed -n '1234p' "$work/db/big.ndb")
{ head -c 2000 /dev/urandom; unhex "${body##*:}"; head -c 2000 /dev/urandom; } >"$planted/body-signature.dat"
echo "$(md5sum <"$planted/hash-signature.dat" | cut -d' ' -f1):$(stat -c %s "$planted/hash-signature.dat"):Vz-Bench.Planted.Hash-0" >"$work/db/planted.hdb"
"$app/vodazedad-vdf" --output "$app/ANTIVIR.VDF" --from "$work/db" >"$work/vdf.out" 2>&1 \
    || { echo "the definitions compiler failed:" >&2; cat "$work/vdf.out" >&2; exit 2; }
chmod a+r "$app/ANTIVIR.VDF"
cp "$root"/outside/savapi/signatures/*.ndb "$work/db/"
echo "Database: $md5 MD5 + $sha256 SHA-256 hash signatures, $bodies body signatures, 1 planted hash ($(du -sm "$work/db" | cut -f1) MB;" \
    "ANTIVIR.VDF $(du -m "$app/ANTIVIR.VDF" | cut -f1) MB; made and compiled in $(($(date +%s) - start)) s)"
echo "Planted: $(find "$planted" -type f | wc -l) files, one detection each (one of them a zip holding the standard test file)"

# Warm the page cache once, so that every scanner reads the corpus from memory.
find "$corpus" "$planted" -type f -print0 | xargs -0 cat >/dev/null 2>&1 || true

# ---- Running and counting ----
# scan_to NAME COMMAND...: runs a scan with its listing in $work/NAME.out, sets
# scan_pid and scan_seconds. When `sample` is set, samples memory while it runs (below).
sample=""
scan_to() {
    local name=$1 s
    shift
    s=$(date +%s.%N)
    "$@" >"$work/$name.out" 2>"$work/$name.err" &
    scan_pid=$!
    sampled_pid=$scan_pid
    [[ -n "$sample" ]] && sample_while_running "$scan_pid"
    wait "$scan_pid" || true
    sampled_pid=""
    scan_seconds=$(seconds_since "$s")
}
# Detections in a listing: "PATH: NAME FOUND" on both sides. What the heuristics find
# (encrypted content, macros, limits) clamd and clamscan report as detections named
# Heuristics.*, we as warnings ("PATH: TEXT ERROR"): counted apart.
our_detections() { grep -c ' FOUND$' "$work/$1.out" || true; }
our_warnings() { grep -c ' ERROR$' "$work/$1.out" || true; }
their_detections() { grep ' FOUND$' "$work/$1.out" | grep -c -v 'Heuristics\.' || true; }
their_heuristics() { grep ' FOUND$' "$work/$1.out" | grep -c 'Heuristics\.' || true; }
through_server() { grep -c "pid $1 " "$work/server.err" || true; }

ours_scan=("$app/vodazedad-scan" --action none -i --no-summary "$corpus" "$planted")
theirs_clamd=(clamdscan --config-file="$work/clamd/clamd.conf" --multiscan --fdpass -i --no-summary "$corpus" "$planted")
theirs_clamscan=(clamscan -r -i --no-summary "${clam_options[@]}" -d "$work/db" "$corpus" "$planted")

# start_server: a fresh vodazedad-engine on the installation copy; waits until it serves.
start_server() {
    : >"$work/server.err"
    "$app/vodazedad-engine" --folder "$app" 2>>"$work/server.err" &
    server_pid=$!
    local s
    s=$(date +%s.%N)
    until grep -q "serving" "$work/server.err"; do
        kill -0 "$server_pid" 2>/dev/null || { echo "vodazedad-engine did not start:" >&2; cat "$work/server.err" >&2; exit 2; }
        sleep 0.1
    done
    server_load=$(seconds_since "$s")
}
# stop_server: ends it, and shows what its log says besides starts, stops and connections.
stop_server() {
    kill "$server_pid" && wait "$server_pid" || true
    server_pid=""
    if grep -v -e ': connected$' -e 'serving [0-9]* signatures' -e ': stopped$' "$work/server.err" >"$work/server.other"; then
        echo "  the server logged:"
        head -5 "$work/server.other" | sed 's/^/    /'
    fi
}

# ---- clamd, loaded once ----
start=$(date +%s.%N)
start_clamd "$work/clamd" "$work/db" "DisableCache yes" "MaxThreads $(nproc)"
clamd_load=$(seconds_since "$start")
clamd_rss=$(kb_of "$clamd_pid" VmRSS) clamd_hwm=$(kb_of "$clamd_pid" VmHWM) clamd_pss=$(kb_of "$clamd_pid" Pss smaps_rollup)
clamd_sigs=$(sed -n 's/.*Loaded \([0-9]*\) signatures.*/\1/p' "$work/clamd/clamd.log" | tail -1)

# ---- 3. Cold scans: a server with its verdict cache off, clamd with DisableCache ----
printf '[Engine]\nVerdictCache=0\n' >"$app/QelAv.SCH"
chmod a+r "$app/QelAv.SCH"
start_server
our_sigs=$(sed -n 's/.*serving \([0-9]*\) signatures.*/\1/p' "$work/server.err")
echo "Signatures loaded: shared engine $our_sigs (with its built-in test signatures), clamd ${clamd_sigs:-?}"
echo "Loaded in: shared engine $server_load s, clamd $clamd_load s"
echo
echo "3. Cold scan of the corpus and the planted files (verdicts not cached), best of $cold_rounds:"
ours_cold=() theirs_cold=()
for round in $(seq $cold_rounds); do
    scan_to cold-ours "${ours_scan[@]}"
    ours_cold+=("$scan_seconds")
    cold_connections=$(through_server "$scan_pid")
    scan_to cold-clamd "${theirs_clamd[@]}"
    theirs_cold+=("$scan_seconds")
    echo "  round $round: vodazedad-scan through the server ${ours_cold[-1]} s, clamdscan --multiscan --fdpass ${theirs_cold[-1]} s"
done
stop_server
stop_clamd
best_ours_cold=$(printf '%s\n' "${ours_cold[@]}" | best)
best_clamd=$(printf '%s\n' "${theirs_cold[@]}" | best)
found_ours=$(our_detections cold-ours) found_clamd=$(their_detections cold-clamd)
echo "  detections: vodazedad-scan $found_ours, clamdscan $found_clamd $(
    [[ $found_ours == "$found_clamd" ]] && echo "(the same)" || echo "(DIFFERENT)")"
echo "  heuristic findings: vodazedad-scan $(our_warnings cold-ours) warnings or errors, clamdscan $(their_heuristics cold-clamd) Heuristics.*"
echo "  through the server: connections of the last scan to it: $cold_connections"
goal_at_least "$(awk -v a="$best_ours_cold" -v b="$best_clamd" 'BEGIN {print b / a}')" 1.2 "clamdscan time / vodazedad-scan time"

# ---- 1. and 2.: a fresh server with its verdict cache on ----
rm -f "$app/QelAv.SCH" "$app"/VERDICTS.DAT*
start_server

# The windowed program runs as nobody with a home, registry and runtime of its own
# (the runtime folder is shared: the server's socket is there).
mkdir -p "$work/window-home" "$work/window-registry" "$work/window-xdg"
chown nobody:nogroup "$work/window-home" "$work/window-registry" "$work/window-xdg"
chmod 0700 "$work/window-xdg"
start_window() {
    : >"$work/window.err"
    local s
    s=$(date +%s.%N)
    env HOME="$work/window-home" XDG_RUNTIME_DIR="$work/window-xdg" VODAZEDAD_REGISTRY_DIR="$work/window-registry" \
        QT_QPA_PLATFORM=offscreen VODAZEDAD_REPORT_READY=1 \
        setpriv --reuid=nobody --regid=nogroup --clear-groups "$app/vodazedad" 2>"$work/window.err" >/dev/null &
    window_pid=$!
    for _ in $(seq 600); do
        grep -q "Main Screen ready at" "$work/window.err" && break
        kill -0 "$window_pid" 2>/dev/null || break
        sleep 0.05
    done
    local ready
    ready=$(sed -n 's/.*Main Screen ready at \([0-9.]*\).*/\1/p' "$work/window.err")
    [[ -n "$ready" ]] || { echo "the windowed program did not show its Main Screen:" >&2; cat "$work/window.err" >&2; exit 2; }
    window_start=$(awk -v s="$s" -v r="$ready" 'BEGIN {printf "%.3f\n", r - s}')
}
stop_window() { kill "$window_pid" && wait "$window_pid" || true; window_pid=""; }

echo
echo "1. The windowed program to a ready Main Screen, shared engine running (offscreen, as nobody), best of $start_rounds:"
starts=()
for round in $(seq $start_rounds); do
    start_window
    starts+=("$window_start")
    window_connections=$(through_server "$window_pid")
    [[ $round == "$start_rounds" ]] || stop_window
done
best_start=$(printf '%s\n' "${starts[@]}" | best)
echo "  rounds: ${starts[*]} s; connections of the last window's engine handle to the server: $window_connections"
echo "  of which the splash about 2 s (it shows for 2000 ms, or until clicked, before the engine starts; Qt runs a timer"
echo "  that long as a coarse one, within 5 %): the rest about $(awk -v t="$best_start" 'BEGIN {printf "%.2f", t - 2}') s (+- 0.1 s)"
goal_under "$best_start" 1 "start to a ready Main Screen"

# Memory: the window stays, the scan runs; the server's and the window's RSS are read
# while the scan runs (their highest), the clients' are their peaks.
sample_while_running() {
    local pid=$1 kb
    server_rss=0 window_rss=0 scan_hwm=0 scan_pss=0
    while kill -0 "$pid" 2>/dev/null; do
        kb=$(kb_of "$server_pid" VmRSS); ((kb > server_rss)) && server_rss=$kb
        kb=$(kb_of "$window_pid" VmRSS); ((kb > window_rss)) && window_rss=$kb
        kb=$(kb_of "$pid" VmHWM); ((kb > scan_hwm)) && scan_hwm=$kb
        kb=$(kb_of "$pid" Pss smaps_rollup); ((kb > scan_pss)) && scan_pss=$kb
        sleep 0.2
    done
}
sleep 1
server_pss_before=$(kb_of "$server_pid" Pss smaps_rollup) window_pss=$(kb_of "$window_pid" Pss smaps_rollup)
sample=1
scan_to first-ours "${ours_scan[@]}"
sample=""
first_seconds=$scan_seconds
first_connections=$(through_server "$scan_pid")
server_pss=$(kb_of "$server_pid" Pss smaps_rollup)
((server_pss_before > server_pss)) && server_pss=$server_pss_before
connected_before=$(grep -c ': connected$' "$work/server.err")
/usr/bin/time -f "%M" -o "$work/client.kb" "$client_bench" "$app/" "$work/empty" >"$work/client.out" 2>&1 &
client_pid=$!
wait "$client_pid" || { echo "the second client failed:" >&2; cat "$work/client.out" >&2; exit 2; }
client_hwm=$(tail -1 "$work/client.kb")
client_pss=$client_hwm
client_connections=$(($(grep -c ': connected$' "$work/server.err") - connected_before))
stop_window

ours_rss=$((server_rss + window_rss + scan_hwm + client_hwm))
ours_pss=$((server_pss + window_pss + scan_pss + client_pss))
echo
echo "2. Memory: the shared engine, the windowed program, a scan and a second client, against one clamd:"
printf '  %-66s %6s MB RSS %6s MB PSS\n' "vodazedad-engine (loaded, serving the scan)" "$(mb "$server_rss")" "$(mb "$server_pss")" \
    "vodazedad, Main Screen shown" "$(mb "$window_rss")" "$(mb "$window_pss")" \
    "vodazedad-scan of the corpus through the server (peak)" "$(mb "$scan_hwm")" "$(mb "$scan_pss")" \
    "second client in the guard service's place (peak; PSS: its RSS)" "$(mb "$client_hwm")" "$(mb "$client_pss")" \
    "together" "$(mb "$ours_rss")" "$(mb "$ours_pss")" \
    "clamd, database loaded (its peak while loading: $(mb "$clamd_hwm") MB)" "$(mb "$clamd_rss")" "$(mb "$clamd_pss")"
echo "  (the guard service is not started here: its engine handle is one more client of the same server and holds no"
echo "  engine; the second client, vz_engine_bench starting an engine handle, connected to the server $client_connections times)"
goal_at_most "$(awk -v a="$ours_rss" -v b="$clamd_rss" 'BEGIN {print a / b}')" 1.1 "RSS together / clamd's"
awk -v a="$ours_pss" -v b="$clamd_pss" 'BEGIN {printf "  PSS together / clamd'"'"'s: %.2f\n", a / b}'
echo "  connections of the scan to the server: $first_connections; this first scan of a fresh server (its verdict cache"
echo "  filling, memory sampled meanwhile) took $first_seconds s"

# ---- 4. The second scan: verdicts cached ----
ours_again=()
for _ in 1 2; do
    scan_to again-ours "${ours_scan[@]}"
    ours_again+=("$scan_seconds")
done
again_connections=$(through_server "$scan_pid")
found_again=$(our_detections again-ours)
stop_server

# ---- 5. and clamscan: no server ----
rm -f "$app"/VERDICTS.DAT*
scan_to private-ours env VODAZEDAD_PRIVATE_ENGINE=1 "${ours_scan[@]}"
private_seconds=$scan_seconds
found_private=$(our_detections private-ours)
scan_to clamscan "${theirs_clamscan[@]}"
clamscan_seconds=$scan_seconds
found_clamscan=$(their_detections clamscan)

best_again=$(printf '%s\n' "${ours_again[@]}" | best)
echo
echo "4. A scan of the unchanged corpus through the shared engine (verdicts cached), best of 2:"
echo "  vodazedad-scan again: ${ours_again[*]} s (connections to the server: $again_connections); clamscan -d DATABASE: $clamscan_seconds s"
echo "  detections: vodazedad-scan $found_again, clamscan $found_clamscan $(
    [[ $found_again == "$found_clamscan" ]] && echo "(the same)" || echo "(DIFFERENT)")"
echo "  heuristic findings: vodazedad-scan $(our_warnings again-ours) warnings or errors, clamscan $(their_heuristics clamscan) Heuristics.*"
goal_at_least "$(awk -v a="$best_again" -v b="$clamscan_seconds" 'BEGIN {print b / a}')" 50 "clamscan time / vodazedad-scan time"
echo
echo "5. No server: vodazedad-scan with an engine of its own (VODAZEDAD_PRIVATE_ENGINE=1), cold, against clamscan (no goal):"
echo "  vodazedad-scan $private_seconds s, clamscan $clamscan_seconds s, both loading the database;" \
    "ratio clamscan / vodazedad-scan $(awk -v a="$private_seconds" -v b="$clamscan_seconds" 'BEGIN {printf "%.2f", b / a}')"
echo "  detections: vodazedad-scan $found_private, clamscan $found_clamscan"
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine shows in the figures)"
