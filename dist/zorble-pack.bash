# bash completion for zorble-pack: its commands, each command's options, and the files,
# folders and values that they take.

# One line per option: the commands that take it, the option, what its value is ("-" for
# none). The release test compares these options with those that --help lists.
_zorble_pack_option_table='
pack,embed                     -o                     exe
pack,embed                     --stub                 file
pack                           --main                 module
pack                           --level                level
pack                           --quiet                -
pack                           --checksum             -
pack                           --console              -
pack                           --icon                 icon
pack                           --file-version         text
pack                           --product-version      text
pack                           --version-string       text
pack                           --execution-level      execution-level
pack                           --manifest             file
pack                           --resources-from-main  -
pack                           --target-dir           text
pack                           --cache                -
pack                           --frames               frames
pack                           --progress             progress
pack,embed,list,verify,extract --help                 -
'

# Prints the options of command $1, or with $2 the value kind of option $2 of command $1.
_zorble_pack_options() {
    local commands option kind
    while read -r commands option kind; do
        [[ -n $commands && ,$commands, == *,$1,* ]] || continue
        if [[ -z ${2-} ]]; then
            echo "$option"
        elif [[ $option == "$2" ]]; then
            echo "$kind"
        fi
    done <<<"$_zorble_pack_option_table"
}

_zorble_pack() {
    local cur prev words cword
    _init_completion || return

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "pack embed list verify extract --help --version" -- "$cur"))
        return
    fi
    local command=${words[1]}

    # Which positional argument this is (the words before it, less options and their
    # values), and pack's APP_DIR when it is given.
    local positional=0 app_dir="" i kind
    for ((i = 2; i < cword; i++)); do
        if [[ ${words[i]} == -* ]]; then
            kind=$(_zorble_pack_options "$command" "${words[i]}")
            [[ -n $kind && $kind != - ]] && ((i++))
        else
            ((positional == 0)) && app_dir=${words[i]}
            ((positional++))
        fi
    done

    case $(_zorble_pack_options "$command" "$prev") in
        file) _filedir; return ;;
        exe) _filedir '@(exe|EXE)'; return ;;
        icon) _filedir '@(ico|ICO)'; return ;;
        # The main module is named relative to APP_DIR.
        module)
            if [[ -n $app_dir && -d $app_dir ]]; then
                pushd "$app_dir" >/dev/null || return
                _filedir '@(dll|DLL|exe|EXE)'
                popd >/dev/null || return
            else
                _filedir '@(dll|DLL|exe|EXE)'
            fi
            return
            ;;
        level) COMPREPLY=($(compgen -W "$(seq 1 22)" -- "$cur")); return ;;
        frames) COMPREPLY=($(compgen -W "1 auto" -- "$cur")); return ;;
        progress) COMPREPLY=($(compgen -W "auto never" -- "$cur")); return ;;
        execution-level)
            COMPREPLY=($(compgen -W "asInvoker highestAvailable requireAdministrator" -- "$cur"))
            return
            ;;
        text) return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_zorble_pack_options "$command")" -- "$cur"))
        return
    fi

    case $command:$positional in
        pack:0 | extract:1) _filedir -d ;;
        embed:0) _filedir ;;
        list:0 | verify:0 | extract:0) _filedir '@(exe|EXE)' ;;
    esac
}
complete -F _zorble_pack zorble-pack
