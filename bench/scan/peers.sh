# shellcheck shell=bash
# Sourced by the scan benchmarks: timing, and the peer they compare with (clamscan,
# clamd and clamdscan) run the same way in each.
#
# clam_options: clamscan's options for what our default settings make the engine do
# (archives, heuristics at "High", office macro heuristics, alerts on encrypted
# content); clamd_options: the same as clamd.conf lines.
#
#   time_of COMMAND...   runs it, output thrown away, and prints its wall time in seconds
#   best                 the smallest of the numbers on standard input
#   start_clamd FOLDER DATABASE [LINE]...
#                        writes FOLDER/clamd.conf (a Unix socket FOLDER/clamd.sock, no TCP,
#                        the database folder, clamd_options and the extra LINEs), starts
#                        clamd in the foreground as a child (clamd_pid), and waits until it
#                        answers a ping (the database is loaded then; up to 10 minutes)
#   stop_clamd           ends that clamd, when one runs
clam_options=(--heuristic-alerts=yes --heuristic-scan-precedence=yes --alert-broken=yes --alert-broken-media=yes
    --alert-encrypted=yes --alert-macros=yes --alert-exceeds-max=yes --alert-phishing-ssl=yes --alert-phishing-cloak=yes
    --alert-partition-intersection=yes --scan-archive=yes)
clamd_options=("ScanArchive yes" "HeuristicAlerts yes" "HeuristicScanPrecedence yes" "AlertBrokenExecutables yes"
    "AlertBrokenMedia yes" "AlertEncrypted yes" "AlertOLE2Macros yes" "AlertExceedsMax yes"
    "AlertPhishingSSLMismatch yes" "AlertPhishingCloak yes" "AlertPartitionIntersection yes")

best() { sort -n | head -1; }
time_of() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN {printf "%.3f\n", e - s}'; }

clamd_pid=""
start_clamd() {
    local folder=$1 database=$2 line
    shift 2
    mkdir -p "$folder/tmp"
    {
        echo "LocalSocket $folder/clamd.sock"
        echo "DatabaseDirectory $database"
        echo "TemporaryDirectory $folder/tmp"
        echo "Foreground yes"
        echo "LogFile $folder/clamd.log"
        for line in "${clamd_options[@]}" "$@"; do echo "$line"; done
    } >"$folder/clamd.conf"
    clamd -c "$folder/clamd.conf" >"$folder/clamd.out" 2>&1 &
    clamd_pid=$!
    local waited=0
    until clamdscan --config-file="$folder/clamd.conf" --ping 1 >/dev/null 2>&1; do
        if ! kill -0 "$clamd_pid" 2>/dev/null || ((waited >= 6000)); then
            echo "clamd did not start:" >&2
            cat "$folder/clamd.out" "$folder/clamd.log" >&2 2>/dev/null || true
            return 2
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
}
stop_clamd() {
    if [[ -n "$clamd_pid" ]]; then
        kill "$clamd_pid" 2>/dev/null || true
        wait "$clamd_pid" 2>/dev/null || true
        clamd_pid=""
    fi
}
