#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, unpacked into a temporary folder and run from there: its contents, its dependencies, and a
# program folder that its user cannot write, so that logs and the report store go to the user's data folder.
#   PackageTest.sh BUILD_DIR DEMO_PROVIDER VERSION
set -euo pipefail
build=$1 provider=$2 version=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/zentik-package.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
deb="$work/pkg/zentik_${version}_amd64.deb"
[[ -f $deb ]] || fail "no $deb: $(ls "$work/pkg")"
dpkg-deb -x "$deb" "$work/root"
root="$work/root"

# What is in it, and what is not.
for program in zentik updater zentik-cli; do
  [[ -x $root/usr/lib/zentik/$program ]] || fail "usr/lib/zentik/$program missing"
done
[[ ! -e $root/usr/lib/zentik/zentik-charts.so ]] || fail "a charts module in the package: the charts are in zentik"
for link in zentik zentik-cli; do
  [[ $(readlink "$root/usr/bin/$link") == ../lib/zentik/$link ]] || fail "usr/bin/$link is not the link"
done
[[ -f $root/usr/share/applications/zentik.desktop ]] || fail "no desktop entry"
[[ -f $root/usr/share/icons/hicolor/scalable/apps/zentik.svg ]] || fail "no icon"
grep -q '^License: GPL-3.0-or-later$' "$root/usr/share/doc/zentik/copyright" || fail "no copyright file naming the GPL"
if (cd "$root" && find . | grep -i -E 'demo|sign-setup|_tests|bench'); then fail "demo or test files packaged"; fi
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libqt6charts6 libcurl4 libssl3 libpugixml1v5 qt6-qpa-plugins libdbus-1-3; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

# Run from the unpacked tree as a user who cannot write there (root can write anywhere, so root runs it as nobody).
run=()
owner=$(id -un)
if [[ $(id -u) -eq 0 ]]; then
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  owner=nobody
fi
chmod -R a-w "$root/usr/lib/zentik"
mkdir -p "$work/home"
chown "$owner" "$work/home" 2>/dev/null || true
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
unset ZENTIK_PROGRAM_FOLDER
"${run[@]}" "$root/usr/bin/zentik-cli" --help | grep -q '^Usage: zentik-cli' || fail "zentik-cli --help"

"$provider" --port 0 >"$work/provider.out" &
pids+=($!)
for _ in $(seq 100); do grep -q '^LISTENING ' "$work/provider.out" && break; sleep 0.05; done
port=$(awk '/^LISTENING /{print $2}' "$work/provider.out")
[[ -n $port ]] || fail "the demo provider did not start"
cli=("${run[@]}" "$root/usr/bin/zentik-cli")
"${cli[@]}" settings set WEBRoot "http://127.0.0.1:$port/zentik/" >/dev/null
"${cli[@]}" settings set Login demo >/dev/null
ZENTIK_PASSWORD=demo "${cli[@]}" settings set Password >/dev/null
"${cli[@]}" summary | grep -q '100234' || fail "zentik-cli summary from the package"

# zentik itself, offscreen: it starts, logs in, takes its picture and ends normally.
QT_QPA_PLATFORM=offscreen ZENTIK_SCREENSHOT="$work/home/shot.png" timeout 60 "${run[@]}" "$root/usr/bin/zentik" \
  2>"$work/zentik.err" || { cat "$work/zentik.err" >&2; fail "zentik from the package did not end normally"; }
data="$XDG_DATA_HOME/zentik"
ls "$data"/zentik*.log >/dev/null 2>&1 || fail "no log in $data: $(ls -R "$work/home")"
grep -q 'End - Destroy' "$data"/zentik*.log || fail "the log does not show a normal end"
[[ -f $data/DB/traffichistory.xml && -f $data/DB/message.xml ]] || fail "no report store in $data/DB"
[[ -s $work/home/shot.png ]] || fail "no picture of the window"
# The history sub-tab: its charts are drawn.
rm -f "$data"/zentik*.log
QT_QPA_PLATFORM=offscreen ZENTIK_SCREENSHOT="$work/home/history.png" ZENTIK_SCREENSHOT_PAGE=TSHistory timeout 60 \
  "${run[@]}" "$root/usr/bin/zentik" 2>"$work/zentik.err" || fail "zentik from the package did not show the history"
grep -q 'End - Destroy' "$data"/zentik*.log || fail "the history run does not end normally"
! grep -q 'history charts' "$data"/zentik*.log || fail "$(grep 'history charts' "$data"/zentik*.log)"
if find "$root/usr/lib/zentik" -newer "$deb" -type f | grep .; then fail "files written into the program folder"; fi
echo "package $deb: contents, dependencies and a run from the unpacked tree are right"
