#!/usr/bin/env zsh
# SPDX-License-Identifier: GPL-3.0-or-later
# What zsh offers for a command line when Tab is pressed after it, with the completion functions of a folder: an
# interactive zsh on a pseudo-terminal types each line and Tab, and every word its completion system adds is printed
# as "LINE<tab>WORD". Reads wait for markers the shell prints, never for a time.
#   zsh-complete.zsh FOLDER LINE...
emulate -L zsh
zmodload zsh/zpty || { print -u2 'zsh-complete: no zsh/zpty'; exit 2 }
folder=$1
shift

zpty shell 'TERM=dumb zsh -f -i'
# The setup, then a marker spelt in two halves so that the echo of the typed line does not hold it.
zpty -w shell 'PS1= PROMPT2= RPROMPT='
zpty -w shell "fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "zstyle ':completion:*' insert-tab false; zstyle ':completion:*' list-grouped false"
# Every compadd that adds words prints the words that match first; those only asking (-O, -A, -D) pass through.
zpty -w shell 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi;'\
' local -a found; builtin compadd -O found "$@"; print -rl -- ${found/#/WO""RD:}; builtin compadd "$@" }'
# Tab completes as ever and then says it is done.
zpty -w shell 'capture() { _main_complete; print -r -- DO""NE }'
zpty -w shell 'zle -C capture complete-word capture; bindkey "^I" capture'
zpty -w shell 'print -r -- REA""DY'
zpty -r shell out '*READY*' || { print -u2 'zsh-complete: the shell did not start'; exit 2 }

for line in "$@"; do
  zpty -w -n shell "$line"$'\t'
  zpty -r shell out '*DONE*' || { print -u2 "zsh-complete: no completion for '$line'"; exit 2 }
  for word in ${(f)out//$'\r'/}; do
    [[ $word == *WORD:* ]] && print -r -- "$line"$'\t'"${word#*WORD:}"
  done
  zpty -w -n shell $'\C-u'  # the line is cleared for the next one
done
zpty -d shell
