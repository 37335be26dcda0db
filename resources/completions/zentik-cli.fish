# SPDX-License-Identifier: GPL-3.0-or-later
# fish completion for zentik-cli: the commands, options and fixed values that "zentik-cli --help" lists, and the keys
# "zentik-cli settings" shows. Options are completed before the command, as the usage line has them.
# tests/package/CompletionTest.sh holds these words to the program's own.

# The command and its arguments typed so far: the words after the options and their values.
function __zentik_cli_words
    set -l skip 0
    set -l command 0
    for word in (commandline -opc)[2..-1]
        if test $command = 1
            printf '%s\n' $word
        else if test $skip = 1
            set skip 0
        else
            switch $word
                case --url --credit-url --webroot --login --password --log --debug-level --locale
                    set skip 1
                case --
                    set command 1
                case '-*'
                case '*'
                    set command 1
                    printf '%s\n' $word
            end
        end
    end
end

# True when the command and its arguments typed so far are exactly those given (none: no command yet).
function __zentik_cli_at
    set -l words (__zentik_cli_words)
    test "$words" = "$argv"
end

# True when the command typed is the one given, whatever follows it.
function __zentik_cli_in
    set -l words (__zentik_cli_words)
    test "$words[1]" = "$argv[1]"
end

# True when "settings set KEY" waits for the value of one of the keys given (in lower case: the program takes keys
# in any letter case).
function __zentik_cli_value_of
    set -l words (__zentik_cli_words)
    test (count $words) = 3 -a "$words[1]" = settings -a "$words[2]" = set
    and contains -- (string lower -- $words[3]) $argv
end

complete -c zentik-cli -f

set -l none __zentik_cli_at
complete -c zentik-cli -n $none -a summary -d 'Balance, credit, blocking, Internet and accounts'
complete -c zentik-cli -n $none -a internet -d 'Switch Internet access on or off'
complete -c zentik-cli -n $none -a services -d 'Services with traffic, prepaid volumes, borders, IP groups'
complete -c zentik-cli -n $none -a payments -d 'Payments of the days FROM to TO'
complete -c zentik-cli -n $none -a messages -d "The provider's messages of those days"
complete -c zentik-cli -n $none -a traffic -d 'Traffic and its cost over at most 31 days'
complete -c zentik-cli -n $none -a send-message -d 'A message to the provider'
complete -c zentik-cli -n $none -a replenish -d 'Top up an account with a prepaid card'
complete -c zentik-cli -n $none -a change-password -d 'Change the cabinet password'
complete -c zentik-cli -n $none -a credit -d "The credit service's largest credit, or take one"
complete -c zentik-cli -n $none -a config -d "Show or check the provider's configuration"
complete -c zentik-cli -n $none -a status -d 'Balance and Internet state in one line for a status bar'
complete -c zentik-cli -n $none -a forecast -d 'How long the money lasts'
complete -c zentik-cli -n $none -a news -d "The RSS feed rendered as zentik's news page"
complete -c zentik-cli -n $none -a settings -d 'Show or store the settings zentik keeps'

complete -c zentik-cli -n $none -l url -x -d "The cabinet's address"
complete -c zentik-cli -n $none -l credit-url -x -d "The credit service's address"
complete -c zentik-cli -n $none -l webroot -x -d "The configuration's web root"
complete -c zentik-cli -n $none -l login -x -d 'The cabinet login'
complete -c zentik-cli -n $none -l password -x -d 'The cabinet password (better: ZENTIK_PASSWORD)'
complete -c zentik-cli -n $none -l password-stdin -d 'Read the password from standard input'
complete -c zentik-cli -n $none -l log -r -F -d 'Append the event log to FILE'
complete -c zentik-cli -n $none -l debug-level -x -d 'Event log level with --log'
complete -c zentik-cli -n $none -l locale -x -a 'ru_RU en_US system' -d 'How money and dates are written'
complete -c zentik-cli -n $none -l json -d 'Machine-readable output'
complete -c zentik-cli -n $none -l help -d 'The usage'

complete -c zentik-cli -n '__zentik_cli_at internet' -a 'on off'
complete -c zentik-cli -n '__zentik_cli_at credit' -a 'max set'
complete -c zentik-cli -n '__zentik_cli_at config' -l check -d 'Check a configuration file or address'
complete -c zentik-cli -n '__zentik_cli_at config --check' -F
complete -c zentik-cli -n '__zentik_cli_in status' -l format -x -a 'text json waybar i3blocks' -d 'Output format'
complete -c zentik-cli -n '__zentik_cli_in status' -l max-age -x -d 'Ask the cabinet at most once per SECONDS'
complete -c zentik-cli -n '__zentik_cli_at settings' -a set -d 'Store one setting'
set -l keys WEBRoot Login Password SavePassword OffInternetOnClose OnInternetOnOpen StartupWindowsMinimize AutoRun \
    ShowMonitorOnRun MainFormPositionX MainFormPositionY LowBalanceDays LowBalanceSum
complete -c zentik-cli -n '__zentik_cli_at settings set' -a "$keys"
set -l flags savepassword offinternetonclose oninternetonopen startupwindowsminimize autorun showmonitoronrun
complete -c zentik-cli -n "__zentik_cli_value_of $flags" -a '1 0'
complete -c zentik-cli -n '__zentik_cli_value_of lowbalancesum' -a off
