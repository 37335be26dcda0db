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
  for layer in "$folder" "$@"; do # a layer renamed or gone would leave its rule checking nothing
    if [ ! -d "$layer" ]; then
      echo "FAIL: there is no layer gui/$layer/" >&2
      status=1
      return
    fi
  done
  for upper in "$@"; do
    local found=0
    grep -rn --include='*.h' --include='*.cpp' "#include \"gui/$upper/" "$folder" || found=$?
    if [ "$found" -eq 0 ]; then
      echo "FAIL: $folder/ includes gui/$upper/, a layer above it" >&2
      status=1
    elif [ "$found" -ne 1 ]; then # 1 is "no match"; anything else is grep's own failure
      echo "FAIL: gui/$folder/ could not be searched" >&2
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
