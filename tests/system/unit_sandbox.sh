#!/bin/bash
# The guard's units under a real systemd, in sandboxes as they ship: systemd runs as
# process 1 of private pid, mount, UTS, IPC and cgroup namespaces (nothing of the
# machine changes: its own /run, /etc/systemd/system, a read-only /proc/sys and /sys, a
# cgroup of its own that is removed afterwards). It starts the packaged zuZozuz.service
# (with a drop-in for the test's folders only); the service writes and starts the
# daemon's unit itself. The checks:
#   - each process carries its unit's sandbox (no new privileges, the capability
#     bounding set of its unit, a system call filter), and each unit (the daemon's as
#     the service wrote it) rates at most 5.0 in systemd-analyze security --offline=true;
#     the daemon shares the machine's
#     mount namespace (its network marks are mount marks), the service does not and
#     cannot write /usr
#   - an infected open is refused, and a user's Delete of their own infected file in
#     /tmp and in their home (tmpfs mounted there) is carried out by the service
#   - the signature update's transient service (the command the service composes):
#     systemd 252 takes every property, systemd-run --wait exits with the program's
#     status, the program may make Internet sockets, reads /usr and homes only and
#     gets its arguments literally
#
#   unit_sandbox.sh BUILD_DIR [APP_DIR [UNIT_FILE]]
# APP_DIR: the programs (default BUILD_DIR/appdir; /opt/vodazedad for an unpacked
# package), UNIT_FILE: the service's unit (default the source's packaging/systemd/
# zuZozuz.service). Root only; exits 77 (skipped) without root, unshare, systemd or a
# cgroup2 hierarchy. Another test calls it as `bash tests/system/unit_sandbox.sh
# "$build" /opt/vodazedad "$unit"` from inside its own mount namespace.
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script="$here/$(basename "${BASH_SOURCE[0]}")"
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
systemd_binary=/lib/systemd/systemd

fail() {
    echo "unit_sandbox: FAIL: $*" >&2
    # Inside the test's systemd: what it says of the units.
    [ "${VZ_UNIT_SANDBOX_STAGE:-}" = probe ] && systemctl status --no-pager --lines=0 zuZozuz.service QelAVMon.service >&2
    exit 1
}

# --- Stage 3: the checks, as a oneshot service of the test's systemd. ---------------
if [ "${VZ_UNIT_SANDBOX_STAGE:-}" = probe ]; then
    work="$VZ_WORK"
    helper="$VZ_HELPER"
    log="$work/QelAVSrv.log"
    say() { echo "unit_sandbox: $*"; }

    for _ in $(seq 400); do grep -q "guarding" "$log" 2>/dev/null && break; sleep 0.2; done
    grep -q "guarding" "$log" || { cat "$log" >&2; fail "the guard did not start under systemd"; }
    systemctl is-active --quiet zuZozuz.service || fail "zuZozuz.service is not active"
    systemctl is-active --quiet QelAVMon.service || fail "QelAVMon.service (written by the service) is not active"
    say "zuZozuz.service and the QelAVMon.service it wrote are active"
    ! grep -q "without a system bus" "$log" || fail "the service found no system bus: its update would stay in its sandbox"

    # A unit's CapabilityBoundingSet= and a bounding set of /proc, as sorted names.
    unit_capabilities() {
        sed -n 's/^CapabilityBoundingSet=//p' "$1" | tail -n 1 | tr 'A-Z ' 'a-z\n' | sed '/^$/d' | sort | tr '\n' ' '
    }
    process_capabilities() {
        capsh --decode="$1" | sed 's/^[^=]*=//' | tr ',' '\n' | sed '/^$/d' | sort | tr '\n' ' '
    }
    check_process() { # UNIT UNIT_FILE
        local pid status
        pid="$(systemctl show -p MainPID --value "$1")"
        [ -n "$pid" ] && [ "$pid" != 0 ] || fail "$1 has no main process"
        status="$(cat "/proc/$pid/status")"
        grep -q "^NoNewPrivs:[[:space:]]*1" <<<"$status" || fail "$1: new privileges allowed"
        grep -q "^Seccomp:[[:space:]]*2" <<<"$status" || fail "$1: no system call filter"
        local has want
        has="$(process_capabilities "$(sed -n 's/^CapBnd:[[:space:]]*//p' <<<"$status")")"
        want="$(unit_capabilities "$2")"
        [ -n "$want" ] && [ "$has" = "$want" ] || fail "$1: capability bounding set '$has', the unit says '$want'"
        say "$1 (pid $pid): no new privileges, a system call filter, capabilities at most: $has"
    }
    check_process zuZozuz.service "$VZ_UNIT_FILE"
    check_process QelAVMon.service /etc/systemd/system/QelAVMon.service

    # Each unit's exposure as systemd rates it, the daemon's as the service wrote it.
    for file in "$VZ_UNIT_FILE" /etc/systemd/system/QelAVMon.service; do
        rated="$(systemd-analyze security --offline=true --no-pager "$file" 2>&1)"
        figure="$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$rated")"
        [ -n "$figure" ] || { echo "$rated" >&2; fail "systemd-analyze gave no exposure for $file"; }
        awk -v figure="$figure" 'BEGIN { exit !(figure <= 5.0) }' || { echo "$rated" >&2; fail "$file: exposure $figure, above 5.0"; }
        say "$(basename "$file"): exposure $figure (systemd-analyze security --offline=true)"
    done

    service_pid="$(systemctl show -p MainPID --value zuZozuz.service)"
    daemon_pid="$(systemctl show -p MainPID --value QelAVMon.service)"
    [ "$(readlink /proc/1/ns/mnt)" = "$(readlink "/proc/$daemon_pid/ns/mnt")" ] \
        || fail "the daemon has a mount namespace of its own: its mount marks would miss the machine's opens"
    [ "$(readlink /proc/1/ns/mnt)" != "$(readlink "/proc/$service_pid/ns/mnt")" ] || fail "the service has no mount namespace of its own"
    if nsenter -t "$service_pid" -m touch /usr/.vz-unit-sandbox 2>/dev/null; then
        rm -f /usr/.vz-unit-sandbox
        fail "the service may write /usr"
    fi
    say "the daemon shares the machine's mount namespace; the service's /usr is read-only"

    # An infected open with no one to ask: Block Access.
    printf '%s' "$eicar" >"$VZ_TMP/.x"
    mv "$VZ_TMP/.x" "$VZ_TMP/root.exe"
    if out="$(cat "$VZ_TMP/root.exe" 2>&1)"; then fail "an infected file was opened"; fi
    case "$out" in *"Operation not permitted"*) ;; *) fail "cat said: $out" ;; esac
    say "an infected open in $VZ_TMP is refused"

    # A user's Delete of their own infected files, in the sticky /tmp and in their
    # 0700 home: the service deletes them as root with the unit's capabilities.
    mkdir -p "$VZ_HOME/nobody"
    chown nobody:nogroup "$VZ_HOME/nobody"
    chmod 0700 "$VZ_HOME/nobody"
    coproc AGENT { exec "$helper" agent "$work/run" "$work/agent.log" 2; }
    # The service's first tray state tells that it has taken the agent in.
    for _ in $(seq 100); do grep -q "^state" "$work/agent.log" 2>/dev/null && break; sleep 0.1; done
    grep -q "^state" "$work/agent.log" || { cat "$work/agent.log" "$log" >&2; fail "the agent of nobody did not connect"; }
    for file in "$VZ_TMP/nobody.exe" "$VZ_HOME/nobody/infected.exe"; do
        setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c "printf '%s' '$eicar' >'$file.part' && mv '$file.part' '$file'" \
            || fail "cannot write $file as nobody"
        if setpriv --reuid=nobody --regid=nogroup --clear-groups cat "$file" >/dev/null 2>&1; then fail "nobody opened $file"; fi
        for _ in $(seq 100); do [ -e "$file" ] || break; sleep 0.1; done
        [ ! -e "$file" ] || { cat "$work/agent.log" "$log" >&2; fail "the service did not delete $file"; }
        say "nobody's Delete of $file: done by the service"
    done
    exec {AGENT[1]}>&-
    wait "$AGENT_PID" 2>/dev/null

    # The update's transient service, as the service composes it.
    check="$work/update-check.sh"
    cat >"$check" <<'CHECK'
set -e
grep -q "^NoNewPrivs:[[:space:]]*1" /proc/self/status
/usr/bin/python3 -c "import socket; socket.socket(socket.AF_INET6).close(); socket.socket(socket.AF_INET).close()"
if touch /usr/.vz-update 2>/dev/null; then exit 3; fi
if touch "$2/vz-update" 2>/dev/null; then exit 4; fi
touch /var/lib/vodazedad/.vz-update && rm /var/lib/vodazedad/.vz-update
[ "$1" = 'literal $HOME' ] || exit 5
exit 7
CHECK
    mapfile -t command < <("$helper" update-command /bin/bash "$check" 'literal $HOME' "$VZ_HOME")
    [ "${#command[@]}" -gt 0 ] || fail "no update command"
    "${command[@]}"
    status=$?
    [ "$status" = 7 ] || fail "the update's transient service ended $status, not 7 (3: /usr writable, 4: homes writable, 5: argument changed, 1: no new privileges, no Internet socket or /var/lib/vodazedad not writable)"
    say "the update's transient service: properties taken, Internet sockets allowed, /usr and homes read-only, exit status 7 passed through"

    systemctl stop zuZozuz.service
    for _ in $(seq 100); do systemctl is-active --quiet QelAVMon.service || break; sleep 0.1; done
    ! systemctl is-active --quiet QelAVMon.service || fail "the daemon outlived the service"
    say "the service stopped, and its daemon with it"
    echo ok >"$work/probe.status"
    exit 0
fi

# --- Stage 2: process 1 of the namespaces becomes systemd. --------------------------
if [ "${VZ_UNIT_SANDBOX_STAGE:-}" = init ]; then
    work="$VZ_WORK"
    mount -t tmpfs vz-run /run || exit 1
    mount --bind /proc/sys /proc/sys && mount -o remount,bind,ro /proc/sys || exit 1
    mount --bind /sys /sys && mount -o remount,bind,ro /sys || exit 1
    mount -t cgroup2 cgroup2 /sys/fs/cgroup || exit 1
    mount -t tmpfs -o mode=0755 vz-units /etc/systemd/system || exit 1
    # Process 1 logs to the console: the test's file instead of the machine's console.
    : >"$work/console.log"
    mount --bind "$work/console.log" /dev/console || exit 1

    units=/run/vz-units
    mkdir -p "$units/zuZozuz.service.d" /run/systemd/transient
    # Only these units exist: nothing of the machine's (udev, journald, mounts) starts.
    for target in sysinit basic shutdown multi-user local-fs network; do
        printf '[Unit]\nDefaultDependencies=no\n' >"$units/$target.target"
    done
    cp "$VZ_UNIT_FILE" "$units/zuZozuz.service"
    # The system bus, through which systemd-run --wait follows the update's unit.
    cp /lib/systemd/system/dbus.service /lib/systemd/system/dbus.socket "$units/"
    cat >"$units/zuZozuz.service.d/test.conf" <<EOF
[Unit]
Wants=dbus.service
After=dbus.service
[Service]
ExecStart=
ExecStart=$VZ_APP_DIR/QelAVSrv
Environment=VODAZEDAD_RUNTIME_DIR=$work/run VODAZEDAD_SERVICES_DIR=$work/services VODAZEDAD_REGISTRY_DIR=$work/registry
Environment=XDG_CONFIG_HOME=$work/config VODAZEDAD_GUARD_ROOTS=$VZ_TMP:$VZ_HOME
StandardOutput=append:$work/QelAVSrv.log
StandardError=append:$work/QelAVSrv.log
EOF
    cat >"$units/vz-probe.service" <<EOF
[Unit]
DefaultDependencies=no
Wants=dbus.service zuZozuz.service
After=dbus.service zuZozuz.service
SuccessAction=exit-force
FailureAction=exit-force
[Service]
Type=oneshot
Environment=VZ_UNIT_SANDBOX_STAGE=probe VZ_WORK=$work VZ_HELPER=$VZ_HELPER VZ_UNIT_FILE=$VZ_UNIT_FILE VZ_TMP=$VZ_TMP VZ_HOME=$VZ_HOME
Environment=PATH=/usr/sbin:/usr/bin:/sbin:/bin
ExecStart=/bin/bash $script
StandardOutput=append:$work/probe.log
StandardError=append:$work/probe.log
EOF
    printf '[Unit]\nDefaultDependencies=no\nWants=vz-probe.service\n' >"$units/vz.target"
    exec env -i SYSTEMD_UNIT_PATH="$units:/etc/systemd/system:/run/systemd/transient" container=vz-unit-sandbox \
        "$systemd_binary" --system --unit=vz.target --log-target=console --log-level=notice --show-status=no \
        --default-standard-output=inherit --default-standard-error=inherit >>"$work/console.log" 2>&1
fi

# --- Stage 1: a private mount namespace with the test's file systems. --------------
if [ "${VZ_UNIT_SANDBOX_STAGE:-}" = mount ]; then
    # A copy of the installation folder, so that the guard's records land in it and
    # not in the programs' folder (links followed: an unpacked package's point into
    # the data folder, which the tmpfs below hides).
    mount -t tmpfs -o mode=0755 vz-app "$VZ_APP_COPY" || exit 1
    cp -rL "$VZ_APP_DIR/." "$VZ_APP_COPY/" || exit 1
    # The test's folders lie on the data folder's tmpfs: every unit sees it as it is
    # (a /tmp or /var/tmp may be a unit's own).
    mount -t tmpfs -o mode=2775 vz-state /var/lib/vodazedad || exit 1
    work=/var/lib/vodazedad/unit-sandbox
    mkdir -p "$work/run" "$work/services" "$work/registry" "$work/config"
    # The guarded file systems, in /tmp and /home (where a sandbox with a private /tmp
    # or read-only homes would keep the service from acting).
    mount -t tmpfs -o mode=1777 vz-tmp "$VZ_TMP" || exit 1
    mount -t tmpfs -o mode=0755 vz-home "$VZ_HOME" || exit 1
    # The cgroup of the test's systemd, below the one this runs in.
    echo $$ >"$VZ_CGROUP/cgroup.procs" || exit 1
    timeout --kill-after=10 240 unshare --pid --fork --mount-proc --uts --ipc --cgroup \
        env VZ_UNIT_SANDBOX_STAGE=init VZ_WORK="$work" VZ_TMP="$VZ_TMP" VZ_HOME="$VZ_HOME" VZ_APP_DIR="$VZ_APP_COPY" VZ_UNIT_FILE="$VZ_UNIT_FILE" VZ_HELPER="$VZ_HELPER" \
        bash "$script"
    status=$?
    cat "$work/probe.log" 2>/dev/null
    if [ "$(cat "$work/probe.status" 2>/dev/null)" != ok ]; then
        echo "--- systemd (exit $status) ---" >&2
        tail -n 40 "$work/console.log" >&2
        echo "--- QelAVSrv ---" >&2
        tail -n 40 "$work/QelAVSrv.log" >&2
        exit 1
    fi
    exit 0
fi

# --- Stage 0: the caller's side. ----------------------------------------------------
build="$(cd "${1:?usage: unit_sandbox.sh BUILD_DIR [APP_DIR [UNIT_FILE]]}" && pwd)"
app="${2:-$build/appdir}"
unit="${3:-$here/../../packaging/systemd/zuZozuz.service}"
helper="$build/tests/system/vz_unit_sandbox_helper"
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null || [ ! -x "$systemd_binary" ] || ! command -v capsh >/dev/null \
    || [ ! -x /usr/bin/dbus-daemon ] || [ ! -f /lib/systemd/system/dbus.service ]; then
    echo "unit_sandbox: needs root, unshare, capsh, dbus and $systemd_binary: skipped"
    exit 77
fi
cgroup2="$(awk '$9 == "cgroup2" { print $5; exit }' /proc/self/mountinfo)"
if [ -z "$cgroup2" ]; then
    echo "unit_sandbox: no cgroup2 hierarchy: skipped"
    exit 77
fi
[ -x "$app/QelAVSrv" ] && [ -x "$helper" ] && [ -f "$unit" ] || fail "missing $app/QelAVSrv, $helper or $unit"
app="$(cd "$app" && pwd)"
unit="$(cd "$(dirname "$unit")" && pwd)/$(basename "$unit")"

tmp_point="$(mktemp -d /tmp/vz-unit-sandbox.XXXXXX)" || fail "cannot make a folder in /tmp"
home_point="$(mktemp -d /home/vz-unit-sandbox.XXXXXX)" || fail "cannot make a folder in /home"
app_point="$(mktemp -d /var/tmp/vz-unit-sandbox-app.XXXXXX)" || fail "cannot make a folder in /var/tmp"
cgroup="$cgroup2/vz-unit-sandbox-$$"
made_state=""
[ -d /var/lib/vodazedad ] || { mkdir /var/lib/vodazedad && made_state=1; }
mkdir "$cgroup" || fail "cannot make $cgroup"
cleanup() {
    # systemd's cgroups below the test's, deepest first, once their processes are gone.
    for _ in $(seq 50); do
        find "$cgroup" -depth -type d -exec rmdir {} \; 2>/dev/null
        [ -d "$cgroup" ] || break
        sleep 0.1
    done
    [ -d "$cgroup" ] && echo "unit_sandbox: $cgroup is left" >&2
    rmdir "$tmp_point" "$home_point" "$app_point" 2>/dev/null
    [ -n "$made_state" ] && rmdir /var/lib/vodazedad 2>/dev/null
}
trap cleanup EXIT
VZ_UNIT_SANDBOX_STAGE=mount VZ_APP_COPY="$app_point" VZ_TMP="$tmp_point" VZ_HOME="$home_point" VZ_APP_DIR="$app" VZ_UNIT_FILE="$unit" VZ_HELPER="$helper" VZ_CGROUP="$cgroup" \
    unshare --mount --propagation private bash "$script"
status=$?
[ "$status" = 0 ] && echo "unit_sandbox: passed"
exit "$status"
