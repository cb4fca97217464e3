#!/usr/bin/env bash
# Renders every screen of the windowed program, in every shipped skin, to PNG files in
# build/screenshots (offscreen; set QT_QPA_PLATFORM=xcb to use a display instead), and
# the Main Screen's states (protected, test signatures only, no guard service) at 1x and 2x.
# Usage: scripts/render-screens.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
ninja -C "$build" -j1 vodazedad vodazedad-vdf vodazedad-screenshots sample_folder
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$build/vodazedad/app/vodazedad-screenshots" "$build/appdir" "$build/sample" "$build/screenshots"
# The Main Screen's states again on a 2x display (<skin>-main-<state>@2x.png).
QT_SCALE_FACTOR=2 "$build/vodazedad/app/vodazedad-screenshots" "$build/appdir" "$build/sample" "$build/screenshots" --main-states
