# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for zentik-cli: the commands, options and fixed values that "zentik-cli --help" lists, and the keys
# "zentik-cli settings" shows. Options are completed before the command, as the usage line has them.
# tests/package/CompletionTest.sh holds these words to the program's own.

_zentik_cli() {
  local cur prev words cword split
  # URLs stay whole words: ":" does not split them.
  _init_completion -s -n : || return

  local commands='summary internet services payments messages traffic send-message replenish change-password
    credit config status forecast news settings'
  local options='--url --credit-url --webroot --login --password --password-stdin --log --debug-level --locale
    --json --help'
  local keys='WEBRoot Login Password SavePassword OffInternetOnClose OnInternetOnOpen StartupWindowsMinimize AutoRun
    ShowMonitorOnRun MainFormPositionX MainFormPositionY LowBalanceDays LowBalanceSum'

  # The command is the first word that is neither an option nor an option's value; its arguments follow it.
  local i command='' args=()
  for ((i = 1; i < cword; i++)); do
    if [[ -n $command ]]; then
      args+=("${words[i]}")
      continue
    fi
    case ${words[i]} in
      --url | --credit-url | --webroot | --login | --password | --log | --debug-level | --locale) ((i++)) ;;
      --)
        ((i + 1 < cword)) && command=${words[i + 1]}
        ((++i))
        ;;
      -*) ;;
      *) command=${words[i]} ;;
    esac
  done

  if [[ -z $command ]]; then
    case $prev in
      --log) _filedir && return ;;
      --locale) COMPREPLY=($(compgen -W 'ru_RU en_US system' -- "$cur")) && return ;;
      --url | --credit-url | --webroot | --login | --password | --debug-level) return ;;
    esac
    $split && return
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  case $command in
    internet) ((${#args[@]} == 0)) && COMPREPLY=($(compgen -W 'on off' -- "$cur")) ;;
    credit) ((${#args[@]} == 0)) && COMPREPLY=($(compgen -W 'max set' -- "$cur")) ;;
    config)
      if ((${#args[@]} == 0)); then
        COMPREPLY=($(compgen -W '--check' -- "$cur"))
      elif ((${#args[@]} == 1)) && [[ ${args[0]} == --check ]]; then
        _filedir
      fi
      ;;
    status)
      case $prev in
        --format) COMPREPLY=($(compgen -W 'text json waybar i3blocks' -- "$cur")) ;;
        --max-age) ;;
        *) $split || COMPREPLY=($(compgen -W '--format --max-age' -- "$cur")) ;;
      esac
      ;;
    settings)
      if ((${#args[@]} == 0)); then
        COMPREPLY=($(compgen -W 'set' -- "$cur"))
      elif ((${#args[@]} == 1)) && [[ ${args[0]} == set ]]; then
        COMPREPLY=($(compgen -W "$keys" -- "$cur"))
      elif ((${#args[@]} == 2)) && [[ ${args[0]} == set ]]; then
        # Keys in any letter case, as the program takes them.
        case ${args[1],,} in
          savepassword | offinternetonclose | oninternetonopen | startupwindowsminimize | autorun | showmonitoronrun)
            COMPREPLY=($(compgen -W '1 0' -- "$cur"))
            ;;
          lowbalancesum) COMPREPLY=($(compgen -W 'off' -- "$cur")) ;;
        esac
      fi
      ;;
  esac
} &&
  complete -F _zentik_cli zentik-cli
