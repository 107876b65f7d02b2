#!/usr/bin/env bash
# Saves a PNG of the whole screen of $DISPLAY (what a user sees): screenshot.sh OUT.png
set -euo pipefail
/usr/bin/import -display "${DISPLAY:?no display}" -window root "${1:?output file}"
