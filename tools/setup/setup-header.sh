#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Zentik-Setup-Version: @VERSION@
# ZentikSetup: installs the Zentik programs it carries (zentik, updater and zentik-cli, version @VERSION@) into the
# folder it is run from, beside the event logs and DB/ that it leaves as they are.
#   ZentikSetup            installs
#   ZentikSetup /updated   installs, then starts zentik (the updater runs it so once it has checked its signature)
# The programs follow this text as a gzip-compressed tar archive; a code signature may follow the archive. The
# version line above is signed with the rest: the updater installs only a version newer than the running one.
set -eu

programs='zentik updater zentik-cli'
magic='~Zentik signature appended~'

self=$(readlink -f -- "$0")
folder=$(dirname -- "$self")
log=$folder/ZentikSetup.log

say() {
  printf 'ZentikSetup: %s\n' "$*"
  # Never written through a link by the log's name.
  [ -L "$log" ] || printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*" >>"$log" 2>/dev/null || true
}
fail() {
  say "error: $*" >&2
  exit 1
}

start=no
for arg in "$@"; do
  case $arg in
    [/-][Uu][Pp][Dd][Aa][Tt][Ee][Dd]) start=yes ;;
    -h | --help | '/?')
      sed -n '3,7s/^# \{0,1\}//p' "$self"
      exit 0
      ;;
    *)
      printf 'ZentikSetup: unknown argument "%s" (usage: ZentikSetup [/updated])\n' "$arg" >&2
      exit 64
      ;;
  esac
done

# The archive starts after the line below that ends this text, and ends where the signature begins: the file's last
# 32 bytes are then the signature's length (4 bytes, big-endian) and the magic line.
offset=$(sed '/^__ZENTIK_ARCHIVE_BELOW__$/q' "$self" | wc -c)
end=$(wc -c <"$self")
if [ "$end" -ge 32 ] && [ "$(tail -c 28 "$self" | head -c 27)" = "$magic" ]; then
  # shellcheck disable=SC2046 # four numbers
  set -- $(tail -c 32 "$self" | head -c 4 | od -An -tu1)
  end=$((end - 32 - ($1 * 16777216 + $2 * 65536 + $3 * 256 + $4)))
fi
[ "$end" -gt "$offset" ] || fail "$self is damaged: it carries no programs"

# Unpacked beside the programs first, so that each one then replaces the old one with a single rename and a broken
# archive leaves the installed programs as they were.
staging=$(mktemp -d "$folder/.ZentikSetup.XXXXXX" 2>/dev/null) || fail "cannot write to $folder"
trap 'rm -rf "$staging"' EXIT
trap 'exit 1' HUP INT TERM
# shellcheck disable=SC2086 # the names are the fixed list above
tail -c +"$((offset + 1))" "$self" | head -c "$((end - offset))" |
  tar -xzmf - -C "$staging" --no-same-owner $programs 2>/dev/null || fail "$self is damaged: its programs cannot be unpacked"
for program in $programs; do
  [ -f "$staging/$program" ] && [ -s "$staging/$program" ] || fail "$self is damaged: $program is missing"
  chmod 755 "$staging/$program"
done
for program in $programs; do
  mv -f -T -- "$staging/$program" "$folder/$program" || fail "cannot replace $folder/$program"
done
say "installed $programs version @VERSION@ into $folder"

if [ "$start" = yes ]; then
  cd "$folder"
  [ -x "$folder/zentik" ] || fail "cannot start $folder/zentik"
  setsid -f "$folder/zentik" </dev/null >/dev/null 2>&1 || fail "cannot start $folder/zentik"
  say "started $folder/zentik"
fi
exit 0
__ZENTIK_ARCHIVE_BELOW__
