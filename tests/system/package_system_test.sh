#!/usr/bin/env bash
# The package as a user gets it: built with CPack and checked by lintian, unpacked into
# a private mount namespace (tmpfs over /opt/vodazedad and /var/lib/vodazedad, so
# nothing of the machine changes), the guard started with start-stop-daemon, an
# infected file on a tmpfs refused and recorded, the guard updating its definitions by
# itself from a prepared /var/lib/clamav with nobody logged in (a signature only that
# folder knows is then refused by the guard and found by vodazedad-scan), a plain
# user's scan of their folder, and the windowed program on a virtual display (its
# screenshot is saved in BUILD_DIR).
#
#   tests/system/package_system_test.sh BUILD_DIR
# Needs root (mount namespace, fanotify); exits 77 (skipped) otherwise.
set -euo pipefail

build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'

fail() { echo "FAILED: $*" >&2; exit 1; }

if [ -z "${VZ_SYSTEM_TEST_INNER:-}" ]; then
    if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
        echo "skipped: needs root for a private mount namespace"
        exit 77
    fi
    (cd "$build" && cpack -G DEB >"$build/package_system_test.cpack.log" 2>&1) || {
        cat "$build/package_system_test.cpack.log" >&2
        fail "cpack"
    }
    deb="$(ls -t "$build"/vodazedad_*.deb | head -1)"
    echo "package: $deb"
    lintian_status=0
    lintian_out="$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1)" || lintian_status=$?
    grep -v "running with root privileges" <<<"$lintian_out" || true
    [ "$lintian_status" = 0 ] || fail "lintian found errors"
    echo "lintian: no errors"

    # Every ELF file of the package built with Debian's hardening. Two checks are read
    # rather than taken as they stand: control flow integrity needs C start files with
    # CET marks, which Debian 12 does not ship (its own /bin/ls fails that check too);
    # and a library whose only libc calls fortify could check are the C++ library's
    # inline copies (memcpy, memmove, memset of sizes no compiler knows) has nothing
    # to fortify, which hardening-check reports as "only unprotected functions".
    unpacked="$(mktemp -d /tmp/vz-hardening-XXXXXX)"
    dpkg-deb -x "$deb" "$unpacked"
    elves=0
    hardening_failed=""
    while IFS= read -r -d '' file; do
        [ "$(head -c4 "$file" | tail -c3 | tr -d '\0')" = ELF ] || continue
        elves=$((elves + 1))
        report="$(hardening-check --nocfprotection --verbose "$file" 2>&1)" && continue
        if hardening-check --nocfprotection --nofortify --quiet "$file" >/dev/null 2>&1 \
            && grep -q "Fortify Source functions: no, only unprotected functions found" <<<"$report" \
            && ! grep -P '^\tunprotected: (?!(memcpy|memmove|memset)$)' <<<"$report" >/dev/null; then
            continue
        fi
        echo "$report" >&2
        hardening_failed+=" ${file#"$unpacked"}"
    done < <(find "$unpacked" -type f -print0)
    rm -rf "$unpacked"
    [ -z "$hardening_failed" ] || fail "hardening-check:$hardening_failed"
    [ "$elves" -gt 10 ] || fail "only $elves ELF files in the package"
    echo "hardening-check: $elves ELF files pass"

    # Mount points for the namespace's own tmpfs; made only when missing, removed again.
    made=()
    for folder in /opt/vodazedad /var/lib/vodazedad /var/lib/clamav /etc/vodazedad /run/vodazedad; do
        if [ ! -d "$folder" ]; then
            mkdir "$folder"
            made+=("$folder")
        fi
    done
    status=0
    VZ_SYSTEM_TEST_INNER=1 unshare --mount --propagation private "$0" "$build" "$deb" || status=$?
    for folder in "${made[@]}"; do rmdir "$folder" 2>/dev/null || true; done
    exit $status
fi

deb="$2"
work="$(mktemp -d /tmp/vz-system-XXXXXX)"
mount -t tmpfs vz-system "$work"
mount -t tmpfs vz-opt /opt/vodazedad
mount -t tmpfs vz-state /var/lib/vodazedad
mount -t tmpfs vz-clamav /var/lib/clamav
service_pid=""
cleanup() {
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
        kill "$service_pid" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
    fi
    [ -n "${syslog_pid:-}" ] && kill "$syslog_pid" 2>/dev/null
    if [ -n "${options_work:-}" ]; then umount -l "$options_work" 2>/dev/null; rmdir "$options_work" 2>/dev/null; fi
    umount -l "$work/files" 2>/dev/null || true
    umount -l "$work" /opt/vodazedad /var/lib/vodazedad /var/lib/clamav /etc/vodazedad /run/vodazedad 2>/dev/null || true
    rmdir "$work" 2>/dev/null || true
}
trap cleanup EXIT

# The package's files, and what its postinst does for the state folder (the machine
# may have no group "vodazedad": root's group stands in).
mkdir "$work/stage"
dpkg-deb -x "$deb" "$work/stage"
cp -a "$work/stage/opt/vodazedad/." /opt/vodazedad/
cp -a "$work/stage/var/lib/vodazedad/." /var/lib/vodazedad/
chmod 2775 /var/lib/vodazedad
chmod 2770 /var/lib/vodazedad/Reports /var/lib/vodazedad/Quarantine /var/lib/vodazedad/Backup /var/lib/vodazedad/Update
install -m 0664 /dev/null /var/lib/vodazedad/machine.db
[ "$(readlink /opt/vodazedad/ANTIVIR.VDF)" = /var/lib/vodazedad/ANTIVIR.VDF ] || fail "the definitions are not kept with the variable data"
[ -f /opt/vodazedad/default/ANTIVIR.VDF ] || fail "no packaged definitions to start with"
[ -d /opt/vodazedad/keys ] || fail "no folder for the trusted publishers' keys"
install -m 0644 /opt/vodazedad/default/ANTIVIR.VDF /var/lib/vodazedad/ANTIVIR.VDF
dpkg-deb -f "$deb" Recommends | grep -q clamav-freshclam || fail "the package does not recommend the signature updater"

# The signature databases as the distribution's updater leaves them: one holds a
# signature of a file that only this folder knows.
probe='a file only the prepared signature databases know'
printf '%s:%s:Vz-System.FolderProbe\n' "$(printf '%s' "$probe" | md5sum | cut -d' ' -f1)" "${#probe}" >/var/lib/clamav/local.hdb
printf 'updater state\n' >/var/lib/clamav/freshclam.dat
# Every program of the installation answers --help and --version as root, with the
# machine's own folders (each a tmpfs of this namespace), without a display, and leaves
# everything as it was: no service defined or started, no setting written.
mount -t tmpfs vz-etc /etc/vodazedad
mount -t tmpfs vz-run /run/vodazedad
units=/etc/systemd/system
[ -d "$units" ] && mount -t tmpfs vz-units "$units" || units=""
settings_before="$(sha256sum /var/lib/vodazedad/machine.db)"
version="$(dpkg-deb -f "$deb" Version)"
programs=0
for program in /opt/vodazedad/*; do
    [ -f "$program" ] && [ -x "$program" ] && file -b "$program" | grep -q "^ELF.*executable" || continue
    programs=$((programs + 1))
    for option in --help --version; do
        status=0
        said="$(env -u DISPLAY -u WAYLAND_DISPLAY -u VODAZEDAD_REGISTRY_DIR -u VODAZEDAD_RUNTIME_DIR \
            -u VODAZEDAD_SERVICES_DIR -u VODAZEDAD_GUARD_ROOTS timeout 20 "$program" "$option" </dev/null 2>&1)" || status=$?
        [ "$status" = 0 ] || { echo "$said" >&2; fail "$program $option exited $status"; }
        case "$option" in
            --help) grep -qi "usage" <<<"$said" || { echo "$said" >&2; fail "$program --help shows no usage"; } ;;
            --version) grep -qF "${version%%-*}" <<<"$said" || { echo "$said" >&2; fail "$program --version does not say $version"; } ;;
        esac
    done
done
[ "$programs" -ge 8 ] || fail "only $programs programs in the installation folder"
left="$(find /etc/vodazedad /run/vodazedad $units -mindepth 1)"
[ -z "$left" ] || { echo "$left" >&2; fail "--help or --version left files behind"; }
[ "$(sha256sum /var/lib/vodazedad/machine.db)" = "$settings_before" ] || fail "--help or --version changed the machine's settings"
! pgrep -f '^/opt/vodazedad/' >/dev/null || fail "--help or --version left a program running"
[ -z "$units" ] || umount "$units"
echo "programs: $programs answer --help and --version as root, with nothing started or written"

for tool in vodazedad vodazedad-scan vodazedad-mailscan vodazedad-reg vodazedad-vdf vodazedad-update; do
    [ "$(readlink "$work/stage/usr/bin/$tool")" = "/opt/vodazedad/$tool" ] || fail "/usr/bin/$tool does not lead to the installation folder"
done
[ -f "$work/stage/lib/systemd/system/zuZozuz.service" ] || fail "no systemd unit for the guard service"
grep -q "^Exec=/opt/vodazedad/vodazedad-agent$" "$work/stage/etc/xdg/autostart/vodazedad-agent.desktop" || fail "no autostart entry for the session agent"
[ -f "$work/stage/usr/share/applications/vodazedad.desktop" ] || fail "no menu entry for the windowed program"

# The guard watches only the test's own tmpfs, never the machine's file systems.
export VODAZEDAD_RUNTIME_DIR="$work/run" VODAZEDAD_SERVICES_DIR="$work/services" XDG_CONFIG_HOME="$work/config" VODAZEDAD_GUARD_ROOTS="$work"
unset VODAZEDAD_REGISTRY_DIR
mkdir -p "$work/run" "$work/services" "$work/config"

# The machine's log: no journal listens here, so detections go to syslog, received on
# a socket of the test's own (every program started below inherits the two names).
export VODAZEDAD_JOURNAL_SOCKET="$work/no-journal" VODAZEDAD_SYSLOG_SOCKET="$work/syslog.socket"
python3 - "$VODAZEDAD_SYSLOG_SOCKET" "$work/syslog.txt" <<'PY' &
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o666)
with open(sys.argv[2], "ab", buffering=0) as out:
    while True:
        out.write(s.recv(65536) + b"\n")
PY
syslog_pid=$!
for _ in $(seq 100); do [ -S "$VODAZEDAD_SYSLOG_SOCKET" ] && break; sleep 0.1; done
/opt/vodazedad/vodazedad-reg add 'HKLM\SOFTWARE\vantrelo\Vantrelo Vodazedad' /v AppDir /t REG_SZ /d /opt/vodazedad/ /f >/dev/null

# A file system of the test's own, mounted before the guard starts as at boot (the
# guard attaches to the drives it finds at its start).
mkdir "$work/files"
mount -t tmpfs vz-files "$work/files"

# The guard, started as a service manager without systemd starts it, with the pid file
# where that manager keeps it: the windowed program (as root) then finds it running.
engine_uid=64000
while getent passwd "$engine_uid" >/dev/null || getent group "$engine_uid" >/dev/null; do engine_uid=$((engine_uid + 1)); done
export VODAZEDAD_ENGINE_USER="$engine_uid"
/opt/vodazedad/QelAVSrv -install | grep -q "QelAvMON Service installed." || fail "QelAVSrv -install"
mkdir -p "$work/run/services"
start-stop-daemon --start --background --make-pidfile --pidfile "$work/run/services/zuZozuz.pid" \
    --output "$work/QelAVSrv.log" --exec /opt/vodazedad/QelAVSrv
service_pid="$(cat "$work/run/services/zuZozuz.pid")"
for _ in $(seq 200); do grep -q "guarding" "$work/QelAVSrv.log" 2>/dev/null && break; sleep 0.1; done
grep -q "guarding" "$work/QelAVSrv.log" || { cat "$work/QelAVSrv.log" >&2; fail "the guard did not start"; }
grep -q "the shared engine serves the scans of every program" "$work/QelAVSrv.log" || { cat "$work/QelAVSrv.log" >&2; fail "the shared engine did not start"; }
# The shared engine runs as a user of its own, which nothing else runs as (the package
# makes vodazedad-engine; this machine may have none: an unused number stands in).
engine_pid="$(pgrep -f "^/opt/vodazedad/vodazedad-engine" | head -1)"
[ -n "$engine_pid" ] || fail "no shared engine runs"
[ "$(awk '/^Uid:/ {print $2 $3 $4 $5}' "/proc/$engine_pid/status")" = "$engine_uid$engine_uid$engine_uid$engine_uid" ] \
    || fail "the shared engine does not run as its own user"
if setpriv --reuid=nobody --regid=nogroup --clear-groups kill -STOP "$engine_pid" 2>/dev/null; then
    kill -CONT "$engine_pid"
    fail "nobody stopped the shared engine"
fi
echo "guard: started, with the shared engine (as a user of its own, which nobody cannot stop)"

printf '%s' "$eicar" >"$work/files/.x"
mv "$work/files/.x" "$work/files/x.exe"
if out="$(cat "$work/files/x.exe" 2>&1)"; then fail "an infected file was opened"; fi
case "$out" in *"Operation not permitted"*) ;; *) fail "cat said: $out" ;; esac
grep -q "$work/files/x.exe" /var/lib/vodazedad/Reports/index.dat || fail "no guard entry in index.dat"
grep -q "$work/files/x.exe" /var/lib/vodazedad/Reports/viridx.dat || fail "no viridx.dat entry"
echo "guard: refused and recorded $work/files/x.exe"
for _ in $(seq 50); do grep -q "x.exe" "$work/syslog.txt" 2>/dev/null && break; sleep 0.1; done
logged="$(grep "x.exe" "$work/syslog.txt" || true)"
for field in "QelAVSrv\[" "VODAZEDAD_PATH=$work/files/x.exe" "VODAZEDAD_VIRUS=[^ ]" "VODAZEDAD_ACTION=denied" "VODAZEDAD_USER=0"; do
    grep -q "$field" <<<"$logged" || { cat "$work/syslog.txt" >&2; fail "the machine's log has no $field for the refused open"; }
done
echo "machine log: $logged"

# Nobody logged in: the guard service's scheduler finds no definitions built from
# /var/lib/clamav and runs the update itself (its first check comes after about 60 s).
printf '%s' "$probe" >"$work/files/probe.exe"
cat "$work/files/probe.exe" >/dev/null || fail "the probe was refused before any update"
refused=""
for _ in $(seq 180); do
    printf '%s' "$probe" >"$work/files/probe-next.exe"
    if ! cat "$work/files/probe-next.exe" >/dev/null 2>&1; then refused=1; break; fi
    rm -f "$work/files/probe-next.exe"
    sleep 1
done
[ -n "$refused" ] || { cat "$work/QelAVSrv.log" >&2; fail "the guard never knew the folder's signature"; }
grep -q "started the signature update from /var/lib/clamav" "$work/QelAVSrv.log" || fail "the update was not the service's own"
grep -q "switched to the new definitions" "$work/QelAVSrv.log" || fail "the guard did not switch to the new definitions"
grep -q "vodazedad-engine: switched to" "$work/QelAVSrv.log" || fail "the shared engine did not switch to the new definitions"
[ "$(readlink /opt/vodazedad/ANTIVIR.VDF)" = /var/lib/vodazedad/ANTIVIR.VDF ] || fail "the update replaced the link"
# (".dat" is no watched extension: the guard lets the scanner read it.)
printf '%s' "$probe" >"$work/files/probe.dat"
found="$(/opt/vodazedad/vodazedad-scan --action none "$work/files/probe.dat" 2>&1)" || true
grep -q "Vz-System.FolderProbe" <<<"$found" || { echo "$found" >&2; fail "vodazedad-scan does not know the folder's signature"; }
echo "update: the guard compiled /var/lib/clamav by itself; the folder's signature is refused and found"

# A plain user's scan of their own folder: it works, and says that the records are
# the administrators'. (".dat" is no watched extension: the guard lets it be read.)
mkdir "$work/files/user"
printf 'plain text\n' >"$work/files/user/note.txt"
printf '%s' "$eicar" >"$work/files/user/sample.dat"
chown -R nobody "$work/files/user"
status=0
scan="$(runuser -u nobody -- /usr/bin/env XDG_CONFIG_HOME="$work/files/user/.config" \
    "$work/stage/usr/bin/vodazedad-scan" --action none "$work/files/user" 2>&1)" || status=$?
echo "$scan"
[ "$status" = 1 ] || fail "the user's scan exited $status, not 1 (infection found)"
grep -q "sample.dat: .* FOUND" <<<"$scan" || fail "the user's scan did not find the test file"
grep -q "note.txt: OK" <<<"$scan" || fail "the user's scan did not list the clean file"
grep -q "vodazedad-engine: pid [0-9]* uid $(id -u nobody): connected" "$work/QelAVSrv.log" || fail "the user's scan did not go through the shared engine"
echo "user scan: works, through the shared engine"
grep "vodazedad-scan\[" "$work/syslog.txt" | grep -q "VODAZEDAD_PATH=$work/files/user/sample.dat.*VODAZEDAD_ACTION=left.*VODAZEDAD_USER=$(id -u nobody)" \
    || { cat "$work/syslog.txt" >&2; fail "the machine's log has no entry for the user's detection"; }
echo "machine log: the user's detection is there"

# clamscan's habitual options on the installed scanner, each tried on a fixture, on a
# tmpfs the guard does not watch (the fixture holds the test file).
options_work="$(mktemp -d /tmp/vz-options-XXXXXX)"
mount -t tmpfs vz-options "$options_work"
bash "$here/clamscan_options.sh" "$work/stage/usr/bin/vodazedad-scan" "$options_work" || fail "clamscan's options on vodazedad-scan"
umount "$options_work"
rmdir "$options_work"
options_work=""

# The windowed program on a virtual display, as the user would see it.
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
DISPLAY="$display" QT_QPA_PLATFORM=xcb /usr/bin/env XDG_RUNTIME_DIR="$work/run" "$work/stage/usr/bin/vodazedad" >"$work/window.log" 2>&1 &
window_pid=$!
shot="$build/package_system_test-window.png"
rm -f "$shot"
# The splash shows for two seconds, then the main window.
sleep 6
if ! kill -0 "$window_pid" 2>/dev/null; then
    cat "$work/window.log" >&2
    kill "$xvfb_pid" 2>/dev/null || true
    fail "the windowed program did not stay up"
fi
import -display "$display" -window root "$shot" || fail "no screenshot of the window"
kill "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
echo "window: started, screenshot $shot"

kill "$service_pid"
for _ in $(seq 100); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$service_pid" 2>/dev/null && fail "the guard did not stop"
service_pid=""
cat "$work/files/x.exe" >/dev/null || fail "an open was refused after the guard stopped"
/opt/vodazedad/QelAVSrv -remove | grep -q "QelAvMON Service removed." || fail "QelAVSrv -remove"
echo "guard: stopped and removed"

# The package's unit under a real systemd, sandboxed as it ships: the guard still
# refuses an infected open and acts on files in /tmp and homes, and both units rate at
# most 5.0 (tests/system/unit_sandbox.sh).
bash "$here/unit_sandbox.sh" "$build" /opt/vodazedad "$work/stage/lib/systemd/system/zuZozuz.service" \
    || fail "the guard's units in their sandboxes"
echo "1 passed, 0 failed"
