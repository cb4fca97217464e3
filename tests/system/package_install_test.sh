#!/usr/bin/env bash
# The package installed, removed and purged by apt for real, in an overlay of the
# machine's root inside a private mount namespace: dpkg and the maintainer scripts run
# as on a Debian machine, and nothing of the machine changes.
#
#   tests/system/package_install_test.sh BUILD_DIR
# Needs root; exits 77 (skipped) otherwise. Builds the package when it is missing.
set -euo pipefail

build="$(cd "$1" && pwd)"
fail() { echo "FAILED: $*" >&2; exit 1; }

if [ -z "${VZ_INSTALL_TEST_INNER:-}" ]; then
    if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
        echo "skipped: needs root for a private mount namespace"
        exit 77
    fi
    deb="$(ls -t "$build"/vodazedad_*.deb 2>/dev/null | head -1 || true)"
    if [ -z "$deb" ]; then
        (cd "$build" && cpack -G DEB >"$build/package_install_test.cpack.log" 2>&1) || fail "cpack"
        deb="$(ls -t "$build"/vodazedad_*.deb | head -1)"
    fi
    # The namespace's tmpfs goes with it; its mount point is removed here.
    work="$(mktemp -d /tmp/vz-install-XXXXXX)"
    status=0
    VZ_INSTALL_TEST_INNER=1 unshare --mount --propagation private "$0" "$build" "$deb" "$work" || status=$?
    rmdir "$work" 2>/dev/null || true
    exit $status
fi

deb="$2"
work="$3"
mount -t tmpfs vz-install "$work"
mkdir -p "$work/upper" "$work/work" "$work/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$work/root"
for folder in proc sys dev; do mount --rbind "/$folder" "$work/root/$folder"; done
mount -t tmpfs vz-run "$work/root/run"
cp "$deb" "$work/root/tmp/vodazedad.deb"

inside() { chroot "$work/root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin SUDO_USER=nobody "$@"; }

inside apt-get install -y -q /tmp/vodazedad.deb >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "install"; }
inside dpkg -s vodazedad | grep -q "^Status: install ok installed" || fail "not installed"
[ "$(inside stat -c '%U:%G %a' /var/lib/vodazedad/Reports)" = "root:vodazedad 2770" ] || fail "Reports is not the administrators'"
[ "$(inside stat -c '%U:%G %a' /var/lib/vodazedad/machine.db)" = "root:vodazedad 664" ] || fail "the machine's settings are not the administrators'"
[ "$(inside stat -c '%U:%G %a' /var/lib/vodazedad/ANTIVIR.VDF)" = "root:vodazedad 644" ] || fail "the first definitions were not put with the variable data"
[ "$(inside readlink /opt/vodazedad/ANTIVIR.VDF)" = /var/lib/vodazedad/ANTIVIR.VDF ] || fail "the installation folder does not lead to the definitions"
inside getent group vodazedad | grep -q ":nobody$" || fail "the installing user is not in the administrators' group"
inside getent passwd vodazedad-engine | grep -q ":/nonexistent:/usr/sbin/nologin$" || fail "no system user vodazedad-engine for the shared engine"
[ "$(inside readlink /opt/vodazedad/Reports)" = "/var/lib/vodazedad/Reports" ] || fail "Reports does not lead to /var/lib/vodazedad"
inside /usr/bin/vodazedad-reg query 'HKLM\SOFTWARE\vantrelo\Vantrelo Vodazedad' /v AppDir | grep -q "/opt/vodazedad/" || fail "AppDir"
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' >"$work/root/tmp/eicar.com"
status=0
inside /usr/bin/vodazedad-scan --action none /tmp/eicar.com >"$work/scan.log" 2>&1 || status=$?
[ "$status" = 1 ] || { cat "$work/scan.log" >&2; fail "the installed scanner exited $status"; }
inside grep -q "/tmp/eicar.com" /var/lib/vodazedad/Reports/viridx.dat || fail "the scan was not recorded under /var/lib/vodazedad"
inside man -w vodazedad-scan >/dev/null || fail "no manual page"
# The menu entries, the software centres' description, "Scan with Vodazedad" for each
# file manager, and the help of every shipped language.
for file in /usr/share/applications/vodazedad.desktop /usr/share/applications/vodazedad-scan.desktop \
    /usr/share/metainfo/org.example.vodazedad.metainfo.xml \
    /usr/share/nautilus-python/extensions/vodazedad-scan.py /usr/share/nemo/actions/vodazedad-scan.nemo_action \
    /usr/share/file-manager/actions/vodazedad-scan.desktop /usr/share/kio/servicemenus/vodazedad-scan.desktop \
    /usr/share/vodazedad/thunar/uca-action.xml /usr/share/vodazedad/thunar/add-to-thunar \
    /opt/vodazedad/Translation/help/style.css; do
    [ -f "$work/root$file" ] || fail "$file is not installed"
done
for catalog in "$work"/root/opt/vodazedad/Translation/kvh-*.lng; do
    language="$(basename "$catalog" .lng)"
    language="${language#kvh-}"
    [ -f "$work/root/opt/vodazedad/Translation/help/$language/index.html" ] || fail "no help for $language"
done
[ -x "$work/root/usr/share/kio/servicemenus/vodazedad-scan.desktop" ] || fail "the service menu is not executable"
[ -x "$work/root/usr/share/vodazedad/thunar/add-to-thunar" ] || fail "add-to-thunar is not executable"
for file in /usr/share/applications/vodazedad-scan.desktop /usr/share/nemo/actions/vodazedad-scan.nemo_action \
    /usr/share/file-manager/actions/vodazedad-scan.desktop /usr/share/kio/servicemenus/vodazedad-scan.desktop \
    /usr/share/vodazedad/thunar/uca-action.xml; do
    grep -q "/usr/bin/vodazedad --scan %F" "$work/root$file" || fail "$file does not run the scan form"
done
echo "installed: files, group, folders, settings, a recorded scan"

inside apt-get remove -y -q vodazedad >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "remove"; }
[ ! -e "$work/root/opt/vodazedad" ] || fail "the installation folder stayed"
[ -f "$work/root/var/lib/vodazedad/Reports/viridx.dat" ] || fail "removing the package took the records"
echo "removed: programs gone, records kept"

inside apt-get purge -y -q vodazedad >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "purge"; }
[ ! -e "$work/root/var/lib/vodazedad" ] || fail "purging left the data"
inside dpkg -s vodazedad >/dev/null 2>&1 && fail "still known to dpkg"
echo "purged: data gone"
echo "1 passed, 0 failed"
