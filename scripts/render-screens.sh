#!/usr/bin/env bash
# Renders every screen of the windowed program, in every shipped skin, to PNG files in
# build/screenshots (offscreen; set QT_QPA_PLATFORM=xcb to use a display instead): once
# at 1x and once on a 2x display ("@2x" in the names). Then the session agent's alert,
# tray menu, tray icons and notification previews, at 1x and 2x ("agent-*").
# Usage: scripts/render-screens.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
ninja -C "$build" -j1 vodazedad vodazedad-vdf vodazedad-screenshots sample_folder agent_widgets_test
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$build/vodazedad/app/vodazedad-screenshots" "$build/appdir" "$build/sample" "$build/screenshots"
QT_SCALE_FACTOR=2 "$build/vodazedad/app/vodazedad-screenshots" "$build/appdir" "$build/sample" "$build/screenshots"
"$build/tests/service/agent/agent_widgets_test" --gtest_filter='Screenshots.*:TrayIcons.*' >/dev/null
ls "$build"/screenshots/agent-*.png
