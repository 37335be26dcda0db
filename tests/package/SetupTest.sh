#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The self-extracting ZentikSetup: what it replaces and what it keeps, "/updated", damaged and unsigned files, a folder
# it cannot write, a path with blanks; then the demo's real one, signed, with this build's programs.
#   SetupTest.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
make_setup=$source_dir/tools/setup/make-setup-file
sign=$build/tools/sign-setup/sign-setup
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/zentik-setup.XXXXXX)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

# Stand-in programs: zentik notes where and how it was started.
carried=(zentik updater zentik-cli)
mkdir "$work/new"
for program in "${carried[@]}"; do
  printf '#!/bin/sh\necho "new %s $PWD $*" >>"$(dirname "$0")/started"\n' "$program" >"$work/new/$program"
  chmod 755 "$work/new/$program"
done
"$make_setup" "$work/unsigned" 2.0.0.0 "$work/new/zentik" "$work/new/updater" "$work/new/zentik-cli"
"$sign" --cert "$build/demo-pki/signer.pem" --key "$build/demo-pki/signer.key" "$work/unsigned" "$work/signed" \
  >/dev/null
# Checked as the updater checks it, against the update root built in (the demo's), with the version it signs.
[[ $("$sign" --verify "$work/signed") == "valid, version 2.0.0.0" ]] || fail "signature not valid"

# A portable install with its logs, its store and an older setup log.
install_folder() {
  local folder=$1
  rm -rf "$folder"
  mkdir -p "$folder/DB"
  for program in zentik updater zentik-cli; do echo "old $program" >"$folder/$program"; done
  echo "store" >"$folder/DB/message.xml"
  echo "log" >"$folder/zentik20261201_0900.log"
  echo "earlier" >"$folder/ZentikSetup.log"
}
kept() {
  local folder=$1
  [[ $(cat "$folder/DB/message.xml") == store ]] || fail "DB/ changed"
  [[ $(cat "$folder/zentik20261201_0900.log") == log ]] || fail "the event log changed"
  [[ $(head -1 "$folder/ZentikSetup.log") == earlier ]] || fail "the setup log was not appended to"
  ! ls -A "$folder" | grep -q '^\.ZentikSetup' || fail "unpacking leftovers in $folder"
}
# Runs a command and returns its status once it and everything it started have ended: each holds descriptor 9, the
# writing end of a pipe, whose reader sees the end only when the last of them has gone.
run_to_end() {
  rm -f "$work/ended"
  mkfifo "$work/ended"
  "$@" 9>"$work/ended" &
  local pid=$!
  cat "$work/ended" >/dev/null
  wait "$pid"
}

# Signed and unsigned alike: the programs replaced, the rest kept, zentik started only with /updated (from its
# folder, without arguments).
for kind in signed unsigned; do
  for start in "" /updated /UPDATED; do
    folder="$work/my apps/$kind$start"
    install_folder "$folder"
    cp "$work/$kind" "$folder/ZentikSetup"
    (cd / && run_to_end "$folder/ZentikSetup" $start >"$work/out" 2>&1) || fail "$kind $start: exit $?: $(cat "$work/out")"
    for program in "${carried[@]}"; do
      [[ -x $folder/$program && $(grep -c "new $program" "$folder/$program") -eq 1 ]] || fail "$program not installed"
    done
    kept "$folder"
    grep -q "installed zentik updater zentik-cli version 2.0.0.0 into $folder\$" "$folder/ZentikSetup.log" ||
      fail "no install line: $(cat "$folder/ZentikSetup.log")"
    if [[ -n $start ]]; then
      [[ -s $folder/started ]] || fail "zentik was not started in $folder"
      [[ $(cat "$folder/started") == "new zentik $folder " ]] || fail "started as: $(cat "$folder/started")"
    else
      [[ ! -e $folder/started ]] || fail "zentik started without /updated"
    fi
  done
done

# A link by the setup log's name is not written through; the installation goes on all the same.
folder="$work/linked log"
install_folder "$folder"
echo "victim" >"$work/victim"
ln -sf "$work/victim" "$folder/ZentikSetup.log"
cp "$work/signed" "$folder/ZentikSetup"
(cd / && "$folder/ZentikSetup" >"$work/out" 2>&1) || fail "linked log: exit $?: $(cat "$work/out")"
[[ $(cat "$work/victim") == victim ]] || fail "the setup log was written through a link"
grep -q "new zentik" "$folder/zentik" || fail "linked log: zentik not installed"

: cut inside the archive, cut before it, signature lengths
# that point before the archive (one with the top bit set).
size=$(stat -c %s "$work/signed")
head -c $(($(stat -c %s "$work/unsigned") - 100)) "$work/unsigned" >"$work/cut-archive"
sed '/^__ZENTIK_ARCHIVE_BELOW__$/q' "$work/signed" >"$work/no-archive"
{ head -c $((size - 32)) "$work/signed"; printf '\x7f\xff\xff\xff~Zentik signature appended~\n'; } >"$work/bad-length"
{ cat "$work/unsigned"; printf '\x80\x00\x00\x00~Zentik signature appended~\n'; } >"$work/huge-length"
for damaged in cut-archive no-archive bad-length huge-length; do
  folder="$work/install-$damaged"
  install_folder "$folder"
  cp "$work/$damaged" "$folder/ZentikSetup"
  chmod 755 "$folder/ZentikSetup"
  set +e
  run_to_end "$folder/ZentikSetup" /updated >"$work/out" 2>&1
  rc=$?
  set -e
  [[ $rc -eq 1 ]] || fail "$damaged: exit $rc"
  grep -q "is damaged" "$work/out" || fail "$damaged: $(cat "$work/out")"
  [[ $(cat "$folder/zentik") == "old zentik" ]] || fail "$damaged: zentik replaced"
  kept "$folder"
  [[ ! -e $folder/started ]] || fail "$damaged: zentik started"
done

# Unknown arguments are refused before anything happens.
folder="$work/arguments"
install_folder "$folder"
cp "$work/signed" "$folder/ZentikSetup"
set +e
"$folder/ZentikSetup" /install >/dev/null 2>&1
rc=$?
set -e
[[ $rc -eq 64 && $(cat "$folder/zentik") == "old zentik" ]] || fail "unknown argument: exit $rc"

# A folder its user cannot write: refused with the reason, nothing changed (root writes anywhere, so nobody runs it).
folder="$work/read-only"
install_folder "$folder"
cp "$work/signed" "$folder/ZentikSetup"
chmod 555 "$folder"
run=()
[[ $(id -u) -ne 0 ]] || run=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
set +e
"${run[@]}" "$folder/ZentikSetup" /updated >"$work/out" 2>&1
rc=$?
set -e
chmod 755 "$folder"
[[ $rc -eq 1 ]] && grep -q "cannot write to $folder" "$work/out" || fail "read-only folder: exit $rc: $(cat "$work/out")"
[[ $(cat "$folder/zentik") == "old zentik" ]] || fail "read-only folder: zentik replaced"

# The demo's setup program: this build's programs, stripped, as the next version.
folder="$work/demo"
install_folder "$folder"
cp "$build/tools/setup/ZentikSetup" "$folder/ZentikSetup"
next=$(cat "$build/tools/setup/next-version.txt")
running=$(sed -n 's/^ZENTIK_VERSION:STRING=//p' "$build/CMakeCache.txt")
[[ $("$sign" --verify "$folder/ZentikSetup" --running "$running" --announced "$next") == "valid, version $next" ]] ||
  fail "demo setup: $("$sign" --verify "$folder/ZentikSetup" --running "$running" --announced "$next" 2>&1)"
"$folder/ZentikSetup" >/dev/null
grep -q "version $next into" "$folder/ZentikSetup.log" || fail "demo setup log: $(cat "$folder/ZentikSetup.log")"
grep -q -a -F "$next" "$folder/zentik" || fail "the installed zentik is not $next"
"$folder/zentik-cli" --help >/dev/null 2>&1 || [[ $? -eq 64 ]] || fail "the installed zentik-cli does not run"
kept "$folder"
echo "setup: all cases passed"
