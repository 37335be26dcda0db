#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Compiles the locales that the tests run under into a folder of the build tree, so that no root and no system-wide
# locale-gen is needed: the tests then run with LOCPATH=<folder>.
#   make-locales.sh FOLDER
set -euo pipefail
folder=$1
mkdir -p "$folder"
for name in en_US ru_RU; do
  target="$folder/$name.UTF-8"
  [[ -f "$target/LC_CTYPE" ]] && continue
  # localedef exits 1 for warnings about the source files while still writing the locale.
  localedef -i "$name" -f UTF-8 "$target" || [[ -f "$target/LC_CTYPE" ]]
done
