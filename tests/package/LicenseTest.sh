#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source, build and script file says its licence in an SPDX line, and the licence text is there.
#   LicenseTest.sh SOURCE_DIR
set -euo pipefail
cd "$1"
grep -q 'GNU GENERAL PUBLIC LICENSE' LICENSE && grep -q 'Version 3, 29 June 2007' LICENSE || {
  echo "FAIL: LICENSE does not hold the GPL version 3" >&2
  exit 1
}
missing=$(find src tools tests bench fuzz scripts cmake .ci CMakeLists.txt -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.cpp.in' -o -name '*.sh' -o -name 'CMakeLists.txt' \
     -o -name '*.cmake' -o -path 'scripts/*' -o -path '.ci/*' \) \
  -not -path '*/data/*' -not -path 'tests/fuzz/*' -print0 |
  xargs -0 grep -L 'SPDX-License-Identifier: GPL-3.0-or-later' || true)
if [[ -n $missing ]]; then
  echo "FAIL: no SPDX line in:" >&2
  echo "$missing" >&2
  exit 1
fi
