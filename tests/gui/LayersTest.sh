#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window's code depends downward only: app uses pages, pages use requests and widgets, and below them nothing
# reaches back up. A file that includes a header of a layer above its own fails this test.
#   LayersTest.sh SOURCE_DIR
set -euo pipefail
cd "$1/src/gui"
status=0
above() { # folder, then the folders it must not include
  local folder=$1
  shift
  for upper in "$@"; do
    if grep -rn --include='*.h' --include='*.cpp' "#include \"gui/$upper/" "$folder"; then
      echo "FAIL: $folder/ includes gui/$upper/, a layer above it" >&2
      status=1
    fi
  done
}
above pages app
above requests app pages widgets charts state
above state app pages requests widgets charts
above widgets app pages requests state
above charts app pages requests widgets state
exit $status
