#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a Wayland display of its own: weston's headless compositor, in a runtime folder of its own.
#   with-weston.sh COMMAND [ARGS...]
set -euo pipefail
runtime=$(mktemp -d /tmp/zentik-weston.XXXXXX)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
weston --backend=headless-backend.so --socket=wayland-zentik --idle-time=0 >"$runtime/weston.log" 2>&1 &
weston=$!
trap 'kill $weston 2>/dev/null || true; wait $weston 2>/dev/null || true; rm -rf "$runtime"' EXIT
for _ in $(seq 200); do
  [[ -S $runtime/wayland-zentik ]] && break
  sleep 0.05
done
if [[ ! -S $runtime/wayland-zentik ]]; then
  echo "with-weston.sh: weston did not start:" >&2
  cat "$runtime/weston.log" >&2
  exit 1
fi
export WAYLAND_DISPLAY=wayland-zentik QT_QPA_PLATFORM=wayland
"$@"
