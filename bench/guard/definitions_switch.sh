#!/usr/bin/env bash
# What a definitions update costs the running guard: the whole guard (QelAVSrv with its
# daemon) on a copy of the installation folder whose definitions are compiled from a
# large generated database, then one more database arrives and vodazedad-update
# compiles, test-loads and installs the new definitions, after which the service loads
# them beside its engine and switches. Prints the service's resident memory with one
# engine, its peak during the switch (both engines in memory), the time of the update
# and of the service's load, and how many opens of an infected file made during the
# switch were refused (all must be).
#
#   sudo bench/guard/definitions_switch.sh [BUILD_DIR] [HASHES] [BODIES]
# HASHES MD5 and BODIES body signatures, besides 300,000 SHA-256 ones (default 6,000,000
# and 150,000: the size of the real databases, as bench/engine/real_size.sh makes it).
# Runs as root in a mount namespace of its own, on a tmpfs of its own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
hashes="${2:-6000000}"
bodies="${3:-150000}"

if [ "$(id -u)" != 0 ]; then
    echo "bench/guard/definitions_switch.sh: needs root (fanotify and a private mount namespace)" >&2
    exit 1
fi
if [ -z "${VZ_SWITCH_BENCH_INNER:-}" ]; then
    VZ_SWITCH_BENCH_INNER=1 exec unshare --mount --propagation private "$0" "$build" "$hashes" "$bodies"
fi

work="$(mktemp -d /tmp/vz-switch-bench-XXXXXX)"
mount -t tmpfs -o size=8g vz-switch "$work"
service_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    umount -l "$work" 2>/dev/null || true
    rmdir "$work" 2>/dev/null || true
}
trap cleanup EXIT

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

app="$work/app"
mkdir -p "$app" "$work/reg" "$work/services" "$work/run" "$work/files"
for name in QelAVSrv QelAVMon SAVAPI.DLL AVEWIN32.DLL libqel_lang.so vodazedad-update vodazedad-vdf vodazedad-reg; do
    cp "$build/appdir/$name" "$app/"
done
cp -r "$build/appdir/Translation" "$app/"
mkdir -p "$app/Backup" "$app/Update" "$app/Reports" "$app/Quarantine"
# The guard watches only this tmpfs, never the machine's file systems.
export VODAZEDAD_REGISTRY_DIR="$work/reg" VODAZEDAD_SERVICES_DIR="$work/services" VODAZEDAD_RUNTIME_DIR="$work/run" VODAZEDAD_GUARD_ROOTS="$work"

echo "generating $hashes MD5, 300000 SHA-256 and $bodies body signatures..."
# File sizes up to 2 MiB, as real databases repeat theirs (make_big_database.py says why).
python3 "$root/bench/engine/make_big_database.py" "$work/db" --md5 "$hashes" --sha256 300000 --bodies "$bodies" --max-size 2097152
start=$(date +%s.%N)
"$app/vodazedad-vdf" --from "$work/db" --output "$app/ANTIVIR.VDF" >/dev/null
printf 'compiled the first definitions in %s s (%d MB)\n' "$(seconds "$start" "$(date +%s.%N)")" "$(du -m "$app/ANTIVIR.VDF" | cut -f1)"
"$app/vodazedad-reg" add 'HKLM\SOFTWARE\vantrelo\Vantrelo Vodazedad' /v AppDir /t REG_SZ /d "$app/" /f >/dev/null

"$app/QelAVSrv" 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 1200); do grep -q "guarding" "$work/service.log" && break; sleep 0.1; done
grep -q "guarding" "$work/service.log" || { cat "$work/service.log" >&2; exit 1; }
rss_kb() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$service_pid/status"; }
one_engine=$(rss_kb VmRSS)
printf 'service with one engine: %d MB resident\n' $((one_engine / 1024))

# One more database arrives, as the signature updater leaves it.
eicar_probe='a probe file only the new database knows'
printf '%s:%s:Vz-Bench.Probe\n' "$(printf '%s' "$eicar_probe" | md5sum | cut -d' ' -f1)" "${#eicar_probe}" >"$work/db/daily.hdb"
start=$(date +%s.%N)
"$app/vodazedad-update" --from "$work/db" >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; exit 1; }
updated=$(date +%s.%N)

# While the service loads the new definitions: its memory, and opens of an infected
# file by other processes, each of which must be refused.
peak=0
opens=0
through=0
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
while ! grep -q "switched to the new definitions" "$work/service.log"; do
    rss=$(rss_kb VmRSS)
    [ "$rss" -gt "$peak" ] && peak=$rss
    printf '%s' "$eicar" >"$work/files/held$opens.exe"
    if cat "$work/files/held$opens.exe" >/dev/null 2>&1; then through=$((through + 1)); fi
    opens=$((opens + 1))
    kill -0 "$service_pid" || { cat "$work/service.log" >&2; exit 1; }
done
switched=$(date +%s.%N)
high=$(rss_kb VmHWM)
[ "$high" -gt "$peak" ] && peak=$high
after=$(rss_kb VmRSS)
printf '%s' "$eicar_probe" >"$work/files/probe.exe"
cat "$work/files/probe.exe" >/dev/null 2>&1 && probe="opened (not yet known)" || probe="refused"

printf 'vodazedad-update (compile, test-load, install): %s s\n' "$(seconds "$start" "$updated")"
printf 'the service loading the new definitions beside its engine: %s s\n' "$(seconds "$updated" "$switched")"
printf 'service peak during the switch: %d MB (%s x one engine); after it: %d MB\n' $((peak / 1024)) \
    "$(ratio "$peak" "$one_engine")" $((after / 1024))
printf 'opens of an infected file during the switch: %d, let through: %d; the new signature: %s\n' "$opens" "$through" "$probe"
