#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The shell completions of zentik-cli offer what the program takes, no more and no less: the commands, options and
# fixed values that "zentik-cli --help" lists, the keys that "zentik-cli settings" shows, and for a key only values that
# "settings set" accepts. bash's, fish's and zsh's completions are each run by their shell as Tab runs them.
#   CompletionTest.sh SOURCE_DIR ZENTIK_CLI
set -euo pipefail
source_dir=$1 cli=$2
completions=$source_dir/resources/completions
fail() { echo "FAIL: $*" >&2; exit 1; }

for shell in fish zsh; do
  command -v $shell >/dev/null || fail "$shell is not installed (scripts/install-deps installs it)"
done
[[ -f /usr/share/bash-completion/bash_completion ]] || fail "bash-completion is not installed (scripts/install-deps)"

work=$(mktemp -d /tmp/zentik-completion.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Settings of the test's own, and no keyring.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
unset XDG_RUNTIME_DIR ZENTIK_PASSWORD
mkdir -p "$HOME"

# What the program says it takes. A command's usage line is the text before its description (two spaces or more):
# "internet on|off", "credit max ACCOUNT", "status [--format text|json|waybar|i3blocks] [--max-age SECONDS]".
# Words in capitals are placeholders; "a|b" lists the values of the word before it, or of the argument itself.
"$cli" --help >"$work/help"
section() { sed -n "/^$1:\$/,/^\$/p" "$work/help"; }
commands=$(section Commands | grep -oE '^  [a-z][a-z-]*' | sort -u)
options=$(section Options | grep -oE '^  --[a-z-]+' | sort -u)
[[ $(wc -w <<<"$commands") -ge 10 && $(wc -w <<<"$options") -ge 8 ]] ||
  fail "cannot read the usage: $(cat "$work/help")"
declare -A arguments=() command_options=() values=()
while read -r command usage; do
  previous=''
  for word in $usage; do
    word=${word//[\[\]]/}
    case $word in
      --*) command_options[$command]+=" $word" ;;
      *[A-Z]*) ;;
      *'|'*)
        if [[ $previous == --* ]]; then
          values[$command $previous]=${word//|/ }
        else
          arguments[$command]+=" ${word//|/ }"
        fi
        ;;
      *) arguments[$command]+=" $word" ;;
    esac
    previous=$word
  done
done < <(section Commands | grep -E '^  [a-z]' | sed -E 's/^  //; s/ {2,}.*//')
while read -r option list; do
  values[$option]=${list//|/ }
done < <(section Options | grep -oE '^  --[a-z-]+ [a-z_A-Z]+(\|[a-z_A-Z]+)+')

# The keys of "settings set": those "settings" shows; the yes/no ones are JSON booleans in "settings --json".
"$cli" settings >"$work/settings"
keys=$(grep -oE '^[A-Za-z]+ {2,}' "$work/settings" | tr -d ' ' | sort)
flags=$("$cli" --json settings | grep -oE '"[A-Za-z]+":(true|false)' | cut -d'"' -f2 | sort)
[[ $(wc -w <<<"$keys") -ge 10 && -n $flags ]] || fail "cannot read the settings: $(cat "$work/settings")"

# Each partial command line, and what Tab must offer after it.
declare -A expected=()
lines=()
expected['zentik-cli ']=$commands
expected['zentik-cli -']=$options
for option in $options; do
  if [[ -n ${values[$option]-} ]]; then expected["zentik-cli $option "]=${values[$option]}; fi
done
for command in $commands; do
  expected["zentik-cli $command -"]=${command_options[$command]-}
  if [[ -n ${arguments[$command]-} ]]; then expected["zentik-cli $command "]=${arguments[$command]}; fi
  for option in ${command_options[$command]-}; do
    if [[ -n ${values[$command $option]-} ]]; then
      expected["zentik-cli $command $option "]=${values[$command $option]}
    fi
  done
done
[[ ${expected['zentik-cli internet ']} == *on* && ${expected['zentik-cli status --format ']} == *waybar* ]] ||
  fail "the usage's values were not read: internet '${expected['zentik-cli internet ']}'"
expected['zentik-cli settings set ']=$keys
for key in $flags; do
  expected["zentik-cli settings set $key "]='0 1'
done
# The other keys' values too, which must be values that the program takes.
for key in $keys; do
  if ! grep -qx "$key" <<<"$flags"; then lines+=("zentik-cli settings set $key "); fi
done
lines+=("${!expected[@]}")

# Every shell's offers, as "LINE<tab>WORD" lines.
bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion
  source "$0"
  for line in "$@"; do
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line} COMPREPLY=()
    _zentik_cli zentik-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    for word in "${COMPREPLY[@]}"; do printf "%s\t%s\n" "$line" "$word"; done
  done' "$completions/zentik-cli.bash" "${lines[@]}" >"$work/bash.out" 2>"$work/bash.err" ||
  fail "bash: $(cat "$work/bash.err")"
fish --no-config -c '
  source $argv[1]
  for line in $argv[2..-1]
    for word in (complete -C $line | string split -f1 \t)
      printf "%s\t%s\n" $line $word
    end
  end' "$completions/zentik-cli.fish" "${lines[@]}" >"$work/fish.out" 2>"$work/fish.err" ||
  fail "fish: $(cat "$work/fish.err")"
zsh -f "$source_dir/tests/package/zsh-complete.zsh" "$completions" "${lines[@]}" >"$work/zsh.out" 2>"$work/zsh.err" ||
  fail "zsh: $(cat "$work/zsh.err")"

for shell in bash fish zsh; do
  [[ ! -s $work/$shell.err ]] || fail "$shell's completion wrote errors: $(cat "$work/$shell.err")"
  for line in "${lines[@]}"; do
    offered=$(awk -F'\t' -v line="$line" '$1 == line { print $2 }' "$work/$shell.out" | sort -u)
    if [[ -n ${expected[$line]+set} ]]; then
      want=$(tr ' ' '\n' <<<"${expected[$line]}" | grep . | sort -u || true)
      [[ $offered == "$want" ]] ||
        fail "$shell offers after '$line': ${offered//$'\n'/ }; the program takes: ${want//$'\n'/ }"
    fi
    # A key's values are tried on the program itself.
    if [[ $line == 'zentik-cli settings set '?* ]]; then
      key=$(awk '{ print $4 }' <<<"$line")
      for value in $offered; do
        "$cli" settings set "$key" "$value" >/dev/null 2>"$work/set.err" ||
          fail "$shell offers '$value' for $key, which zentik-cli refuses: $(cat "$work/set.err")"
      done
    fi
  done
done
echo "completions: bash, fish and zsh offer what zentik-cli takes (${#lines[@]} command lines)"
