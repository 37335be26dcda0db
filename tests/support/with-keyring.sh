#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command beside a GNOME Keyring of its own: started inside the private session bus of dbus-run-session,
# its login keyring made in a temporary home and unlocked with a test password. Never the user's keyring.
#   dbus-run-session -- tests/support/with-keyring.sh COMMAND...
set -euo pipefail
if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
  string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
  echo "with-keyring.sh: a keyring already answers on this bus; run under dbus-run-session" >&2
  exit 1
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/.config
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export ZENTIK_TEST_KEYRING_PASSWORD=zentik-test-keyring
printf %s "$ZENTIK_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
"$@"
