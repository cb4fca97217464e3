#!/usr/bin/env bash
# The desktop integration the package ships, checked with the tools the desktops use:
# the menu entries (desktop-file-validate), the software centres' description
# (appstreamcli), the Nautilus extension (python3 compiles it), every file manager's
# entry running the scan form, and add-to-thunar on a user's Thunar actions.
#
#   tests/system/desktop_files_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source_dir="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
packaging="$source_dir/packaging"
fail() { echo "FAILED: $*" >&2; exit 1; }
for tool in desktop-file-validate appstreamcli python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (scripts/packages.txt)"; exit 77; }
done
work="$(mktemp -d /tmp/vz-desktop-XXXXXX)"
trap 'rm -rf "$work"' EXIT

for entry in "$packaging/desktop/vodazedad.desktop" "$packaging/desktop/vodazedad-scan.desktop"; do
    out="$(desktop-file-validate "$entry" 2>&1)" || fail "$entry: $out"
    [ -z "$out" ] || fail "$entry: $out"
done
metainfo="$build/packaging/metainfo/org.example.vodazedad.metainfo.xml"
[ -f "$metainfo" ] || fail "$metainfo was not made"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log" >&2; fail "appstreamcli"; }
grep -q '<launchable type="desktop-id">vodazedad.desktop</launchable>' "$metainfo" || fail "the metainfo names no menu entry"
grep -q "<release version=\"[0-9]" "$metainfo" || fail "the metainfo has no version"

python3 -c 'import py_compile, sys; py_compile.compile(sys.argv[1], cfile=sys.argv[2], doraise=True)' \
    "$packaging/filemanagers/vodazedad-scan-nautilus.py" "$work/extension.pyc" || fail "the Nautilus extension does not compile"
grep -q '"--scan", "--", \*paths' "$packaging/filemanagers/vodazedad-scan-nautilus.py" || fail "the Nautilus extension does not run the scan form"
for file in desktop/vodazedad-scan.desktop filemanagers/vodazedad-scan.nemo_action filemanagers/vodazedad-scan-caja.desktop \
    filemanagers/vodazedad-scan-dolphin.desktop filemanagers/thunar-uca-action.xml; do
    grep -q "/usr/bin/vodazedad --scan %F" "$packaging/$file" || fail "$file does not run the scan form"
done
# Nemo splits its Exec line at blanks unless each path is quoted.
grep -q "^Quote=double$" "$packaging/filemanagers/vodazedad-scan.nemo_action" || fail "Nemo would split paths with blanks"

# add-to-thunar: a user without uca.xml gets the system default's actions and ours,
# once however often it runs; a user's own file keeps its actions.
sh -n "$packaging/filemanagers/add-to-thunar" || fail "add-to-thunar does not parse"
count_ours() { grep -c '<unique-id>vodazedad-scan-action</unique-id>' "$1"; }
well_formed() { python3 -c 'import sys, xml.etree.ElementTree as e; e.parse(sys.argv[1])' "$1"; }
mkdir -p "$work/xdg/Thunar"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<actions>\n<action>\n\t<name>Open Terminal Here</name>\n\t<unique-id>1-1</unique-id>\n\t<command>exo-open %%f</command>\n</action></actions>\n' >"$work/xdg/Thunar/uca.xml"
run() {
    env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_DIRS="$work/none:$work/xdg" \
        VODAZEDAD_THUNAR_ACTION="$packaging/filemanagers/thunar-uca-action.xml" sh "$packaging/filemanagers/add-to-thunar" >/dev/null
}
run || fail "add-to-thunar"
run || fail "add-to-thunar, run again"
uca="$work/home/.config/Thunar/uca.xml"
well_formed "$uca" || fail "the merged uca.xml is not XML"
[ "$(count_ours "$uca")" = 1 ] || fail "the action is not in the user's file exactly once"
grep -q "Open Terminal Here" "$uca" || fail "the system default's actions were lost"
cmp -s "$work/xdg/Thunar/uca.xml" <(printf '<?xml version="1.0" encoding="UTF-8"?>\n<actions>\n<action>\n\t<name>Open Terminal Here</name>\n\t<unique-id>1-1</unique-id>\n\t<command>exo-open %%f</command>\n</action></actions>\n') \
    || fail "the system default was changed"
rm -rf "$work/xdg/Thunar" "$work/home"
run || fail "add-to-thunar without any uca.xml"
well_formed "$uca" && [ "$(count_ours "$uca")" = 1 ] || fail "a new uca.xml without the action"
echo "desktop files: entries, metainfo, extension, actions and add-to-thunar checked"
