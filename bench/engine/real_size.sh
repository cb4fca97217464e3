#!/usr/bin/env bash
# The engine start with a signature database of real size, against clamscan loading the
# same files, in one run:
#   1. generates 6,000,000 MD5 hash signatures (.hdb), 300,000 SHA-256 hash signatures
#      (.hsb) and 150,000 body signatures (.ndb), 6.45 million in all, from a fixed seed
#      (make_big_database.py; file sizes up to 2 MiB, see there why);
#   2. compiles them with `vodazedad-vdf --from FOLDER` (once);
#   3. starts our engine with the definitions (SAVAPI_Init through the binding:
#      vz_engine_bench on an empty folder) and loads the folder into
#      `clamscan -d FOLDER /dev/null`, ROUNDS times each, interleaved (ours, then
#      clamscan, each round); every step under GNU time -v (wall and peak RSS);
#   4. prints every round, the best wall time and the lowest peak RSS of each side, and
#      the ratios engine / clamscan against the goals: start at most 0.95 x clamscan's
#      time, peak RSS at most 0.90 x clamscan's.
#
#   bench/engine/real_size.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR defaults to build/, ROUNDS to 3. Needs about 2 GB free under $TMPDIR (or
# /tmp) and 3 GB of memory (the definitions compiler's peak); the work folder goes when
# the script ends. About 1.5 minutes with 3 rounds on 2 cores (40 s to generate and
# compile, 20 s a round). Not a test: the figures are in docs/engine.md.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
rounds=${2:-3}
build=$(cd "$build" && pwd)
appdir=$build/appdir
bench=$build/bench/engine/vz_engine_bench
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "ROUNDS must be a positive number, not '$rounds'" >&2; exit 2; }
for tool in "$appdir/vodazedad-vdf" "$appdir/SAVAPI.DLL" "$appdir/AVEWIN32.DLL" "$bench" /usr/bin/time; do
    [[ -e "$tool" ]] || { echo "missing $tool: build first (cmake --build $build)" >&2; exit 2; }
done
command -v clamscan >/dev/null || { echo "clamscan is not installed (scripts/packages.txt lists it)" >&2; exit 2; }

source "$here/real_size_database.sh"
goal_time=0.95
goal_rss=0.90

work=$(mktemp -d "${TMPDIR:-/tmp}/vz-real-size-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/engine" "$work/empty"
cp "$appdir/SAVAPI.DLL" "$appdir/AVEWIN32.DLL" "$work/engine/"

# measure WHAT COMMAND...: runs the command under GNU time -v and prints
# "seconds peak-kB"; the command's output stays in $work/out, its time in $work/time.
measure() {
    local what=$1; shift
    local status=0
    /usr/bin/time -v "$@" >"$work/out" 2>"$work/time" || status=$?
    # clamscan answers 2 for /dev/null, which it does not scan once the database is
    # loaded (what is measured); a load that fails shows as an error in its output.
    if grep -q "ERROR\|LibClamAV Error" "$work/out" "$work/time" || { [[ $status != 0 && $what != clamscan ]]; }; then
        echo "$what failed (status $status):" >&2
        cat "$work/out" "$work/time" >&2
        exit 1
    fi
    awk -F': ' '/Elapsed \(wall clock\) time/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
                /Maximum resident set size/ { kb = $2 }
                END { printf "%.2f %d\n", s, kb }' "$work/time"
}
row() { awk -v what="$1" -v s="$2" -v kb="$3" 'BEGIN { printf "  %-44s %8.2f s %8d MB\n", what, s, kb / 1024 }'; }

echo "Engine start at real size ($(nproc) cores, $(date +%F))"
start=$(date +%s)
make_real_size_database "$work/db"
echo "database: $md5 MD5 + $sha256 SHA-256 hash signatures, $bodies body signatures ($(du -sm "$work/db" | cut -f1) MB, made in $(($(date +%s) - start)) s)"

read -r compile_s compile_kb < <(measure vodazedad-vdf "$appdir/vodazedad-vdf" --output "$work/engine/ANTIVIR.VDF" --from "$work/db")
echo "definitions: $(du -m "$work/engine/ANTIVIR.VDF" | cut -f1) MB"
row "vodazedad-vdf --from FOLDER (once)" "$compile_s" "$compile_kb"

ours_s=() ours_kb=() clam_s=() clam_kb=()
for round in $(seq "$rounds"); do
    read -r s kb < <(measure engine "$bench" "$work/engine/" "$work/empty")
    ours_s+=("$s") ours_kb+=("$kb")
    ours_said=$(cat "$work/out")
    row "round $round: engine start (SAVAPI_Init)" "$s" "$kb"
    read -r s kb < <(measure clamscan clamscan -d "$work/db" /dev/null)
    clam_s+=("$s") clam_kb+=("$kb")
    clam_known=$(sed -n 's/^Known viruses: //p' "$work/out")
    row "round $round: clamscan -d FOLDER /dev/null" "$s" "$kb"
done

lowest() { printf '%s\n' "$@" | sort -g | head -1; }
best_ours_s=$(lowest "${ours_s[@]}") best_ours_kb=$(lowest "${ours_kb[@]}")
best_clam_s=$(lowest "${clam_s[@]}") best_clam_kb=$(lowest "${clam_kb[@]}")
echo "best of $rounds (wall time and peak RSS each the lowest of the rounds):"
row "engine start (SAVAPI_Init)" "$best_ours_s" "$best_ours_kb"
row "clamscan -d FOLDER /dev/null" "$best_clam_s" "$best_clam_kb"
echo "signatures loaded: engine $(sed -n 's/.*signatures=\([0-9]*\).*/\1/p' <<<"$ours_said") (with its built-in test signatures), clamscan $clam_known"
ratio() { awk -v a="$1" -v b="$2" -v goal="$3" -v what="$4" 'BEGIN { r = a / b; printf "  %s: %.3f (goal at most %s) %s\n", what, r, goal, (r <= goal + 0 ? "met" : "NOT met") }'; }
ratio "$best_ours_s" "$best_clam_s" $goal_time "start time engine / clamscan"
ratio "$best_ours_kb" "$best_clam_kb" $goal_rss "peak RSS engine / clamscan"
