# bash completion for wrenlo                                 -*- shell-script -*-
#
# Completes the command words, the options, and file names where a file is
# expected. The options and the commands are read from the --help of the
# wrenlo being completed, so the completion follows the tool as it is
# built: an option --help lists is offered, one it does not list is not.
# After a command, only the options that command takes are offered: --help
# begins the text of such an option with its commands ("fw, fa and sw: ",
# "program modes: ", "cartridge commands: ", "commands that use the cable: ").

# _wrenlo_read_help PROGRAM: sets
#   _wrenlo_commands       the command words (fr, fw, ..., info)
#   _wrenlo_file_commands  those whose first argument is a file
#   _wrenlo_options        the options of this build
#   _wrenlo_option_values  "--name=VALUE" for each option that takes a value,
#                          "--name=[VALUE]" where the value may be left out
#                          (it is then taken only when the word after the
#                          option does not begin with "--")
#   _wrenlo_option_for     "--name=fw fa sw" for each option of some commands
#                          only (pgm: a program file); "--name=@cartridge":
#                          every command but the program modes and doctor,
#                          "--name=@cable": every command but doctor
_wrenlo_read_help()
{
    _wrenlo_commands=() _wrenlo_file_commands=() _wrenlo_options=() _wrenlo_option_values=() _wrenlo_option_for=()
    # "  --dat FILE        fr: look a dump ...", "  --report [FILE]  ..."
    local option_line='^  (--[a-z0-9-]+)( (\[?[A-Z][A-Z_]*\]?))? +(.*)$'
    local commands_first='^([a-z]+(, [a-z]+)*( and [a-z]+)?|program modes|cartridge commands|commands that use the cable): '
    # "FLASH READ ------- wrenlo fr file_name [...]", "  wrenlo info [file_name]  ..."
    local command_line='^(.* -+ |  )wrenlo ([a-z]+)($| +\[?([a-z_]+))'
    local line who
    while IFS= read -r line; do
        if [[ $line =~ $option_line ]]; then
            # A build without an option still names it, to say so.
            [[ $line == *"not in this build"* ]] && continue
            _wrenlo_options+=("${BASH_REMATCH[1]}")
            [[ ${BASH_REMATCH[3]} ]] && _wrenlo_option_values+=("${BASH_REMATCH[1]}=${BASH_REMATCH[3]}")
            local name=${BASH_REMATCH[1]} text=${BASH_REMATCH[4]}
            if [[ $text =~ $commands_first ]]; then
                who=${BASH_REMATCH[1]/program modes/pgm rtc}
                who=${who/#cartridge commands/@cartridge}
                who=${who/#commands that use the cable/@cable}
                who=${who//,/}
                _wrenlo_option_for+=("$name=${who// and / }")
            fi
        elif [[ $line =~ $command_line ]]; then
            _wrenlo_commands+=("${BASH_REMATCH[2]}")
            [[ ${BASH_REMATCH[4]} == *file* ]] && _wrenlo_file_commands+=("${BASH_REMATCH[2]}")
        fi
    done < <(LC_ALL=C "$1" --help 2>/dev/null)
}

# _wrenlo_value_of OPTION: prints the name of the option's value (FILE, DIR,
# ...), nothing for an option without one.
_wrenlo_value_of()
{
    local entry
    for entry in "${_wrenlo_option_values[@]}"; do
        [[ ${entry%%=*} == "$1" ]] && printf '%s' "${entry#*=}" && return
    done
}

# _wrenlo_takes COMMAND OPTION: whether COMMAND (as typed: a command word in
# any case, or a program file; empty: none yet) takes OPTION.
_wrenlo_takes()
{
    [[ $1 ]] || return 0
    local command=${1,,} word entry known=false
    for word in "${_wrenlo_commands[@]}"; do
        [[ $word == "$command" ]] && known=true
    done
    $known || command=pgm
    for entry in "${_wrenlo_option_for[@]}"; do
        [[ ${entry%%=*} == "$2" ]] || continue
        case ${entry#*=} in
            @cartridge) [[ $command != doctor && $command != pgm && $command != rtc ]] ;;
            @cable) [[ $command != doctor ]] ;;
            *) [[ " ${entry#*=} " == *" $command "* ]] ;;
        esac
        return
    done
    return 0
}

_wrenlo()
{
    local cur prev words cword split
    _init_completion -s || return

    local program=${words[0]}
    __expand_tilde_by_ref program
    _wrenlo_read_help "$program"

    # Options stand anywhere until "--"; find which argument is being typed
    # with the options and their values left out.
    local i word value position=0 command="" options_ended=false
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if ! $options_ended; then
            case $word in
                --) options_ended=true; continue ;;
                -h) continue ;;
                --*=*) continue ;;
                --*)
                    value=$(_wrenlo_value_of "$word")
                    [[ $value && ($value != \[* || ${words[i + 1]} != --*) ]] && ((i++))
                    continue
                    ;;
            esac
        fi
        ((position == 0)) && command=$word
        ((position++))
    done

    if ! $options_ended && [[ $prev == --* ]]; then
        case $(_wrenlo_value_of "$prev") in
            "") ;;
            \[*\]) [[ $cur == -* ]] || { _filedir; return; } ;;  # a file, or the next option
            DIR) _filedir -d; return ;;
            FILE | PATH) _filedir; return ;;
            *) return ;;  # a number or a word: nothing to offer
        esac
    fi
    $split && return

    if ! $options_ended && [[ $cur == -* ]]; then
        local option taken=()
        for option in "${_wrenlo_options[@]}"; do
            _wrenlo_takes "$command" "$option" && taken+=("$option")
        done
        COMPREPLY=($(compgen -W '${taken[*]}' -- "$cur"))
        return
    fi

    if ((position == 0)); then
        # A command word, or the file of a program to load.
        COMPREPLY=($(compgen -W '${_wrenlo_commands[*]}' -- "$cur"))
        _filedir
    elif ((position == 1)); then
        local upper=${command^^} file_command
        for file_command in "${_wrenlo_file_commands[@]}"; do
            [[ ${file_command^^} == "$upper" ]] && _filedir && return
        done
    fi
} &&
    complete -F _wrenlo wrenlo

# ex: filetype=sh
