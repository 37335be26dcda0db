#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, unpacked into a temporary folder and run from there: its contents, its dependencies, what
# lintian, appstreamcli, desktop-file-validate and man find in it, and a program folder that its user cannot write, so
# that logs and the report store go to the user's data folder.
#   PackageTest.sh BUILD_DIR DEMO_PROVIDER VERSION
set -euo pipefail
build=$1 provider=$2 version=$3
readme=$(dirname "$0")/../../README.md
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/zentik-package.XXXXXX)
chmod 755 "$work"
readme=$(realpath "$readme")
# What runs as another user below starts in a folder that user may enter: the build tree may sit where only its owner
# goes (a clone in /root).
cd "$work"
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
for tool in man desktop-file-validate appstreamcli lintian; do
  command -v $tool >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done

# The manual pages, compressed as Debian keeps them, render without a warning; zentik-cli's names every command and
# option that its usage lists.
for page in zentik zentik-cli; do
  man=$root/usr/share/man/man1/$page.1.gz
  [[ -f $man ]] || fail "no manual page $page(1)"
  gzip -t "$man" || fail "$page.1.gz is not gzip-compressed"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man" >"$work/$page.1.txt" 2>"$work/man.err" ||
    fail "man cannot render $page(1): $(cat "$work/man.err")"
  [[ ! -s $work/man.err ]] || fail "man warns on $page(1): $(cat "$work/man.err")"
  grep -q "^NAME" "$work/$page.1.txt" || fail "$page(1) renders without a NAME section"
done
"$root/usr/lib/zentik/zentik-cli" --help >"$work/usage"
for word in $(sed -n '/^Commands:$/,/^$/p' "$work/usage" | grep -oE '^  [a-z][a-z-]*') \
  $(sed -n '/^Options:$/,/^$/p' "$work/usage" | grep -oE '^  --[a-z-]+'); do
  grep -qwe "$word" "$work/zentik-cli.1.txt" || fail "zentik-cli(1) does not tell of $word, which its usage lists"
done

# zentik-cli's completions, where bash, zsh and fish look for them (tests/package/CompletionTest.sh tries them).
for completion in bash-completion/completions/zentik-cli zsh/vendor-completions/_zentik-cli \
  fish/vendor_completions.d/zentik-cli.fish; do
  [[ -f $root/usr/share/$completion ]] || fail "no completion usr/share/$completion"
done

# The desktop entry and the AppStream metainfo pass their validators: no error, warning or hint; the metainfo's
# launchable is the desktop entry, and its release is this version.
desktop-file-validate "$root/usr/share/applications/zentik.desktop" >"$work/validate.out" 2>&1 ||
  fail "desktop-file-validate: $(cat "$work/validate.out")"
[[ ! -s $work/validate.out ]] || fail "desktop-file-validate: $(cat "$work/validate.out")"
metainfo=$root/usr/share/metainfo/org.zentik.Zentik.metainfo.xml
[[ -f $metainfo ]] || fail "no AppStream metainfo"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.out" 2>&1 ||
  fail "appstreamcli validate: $(cat "$work/appstream.out")"
appstreamcli validate-tree --no-net "$root" >"$work/appstream.out" 2>&1 ||
  fail "appstreamcli validate-tree: $(cat "$work/appstream.out")"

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

# lintian finds no error, and each warning it gives is one that the README explains.
"${run[@]}" lintian --fail-on error "$deb" >"$work/lintian.out" 2>&1 || fail "lintian: $(cat "$work/lintian.out")"
for tag in $(sed -nE 's/^W: zentik[^:]*: ([a-z0-9.+-]+).*/\1/p' "$work/lintian.out" | sort -u); do
  grep -q -- "$tag" "$readme" ||
    fail "lintian warns $tag, which the README does not explain: $(cat "$work/lintian.out")"
done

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
