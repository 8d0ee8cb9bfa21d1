# Bash completion for qvpack.
#
# Commands and options are read from qvpack's own help, so the completion
# follows the program it completes. Arguments get files of the right kind:
# tracks (*.qvtrack), packages (*.qvpack), sets (*.qvset), folders, and for "uninstall",
# "check" and "repair" the installed packages found in the resource folder
# that "qvpack --help" names.

_qvpack_help()
{
    # $1: the program, $2...: the words of the help request (global options, command).
    "$@" --help 2>/dev/null
}

# The option names in a help text: "  -o, --output <OUT>  ..." gives -o and --output.
_qvpack_options_in()
{
    sed -n -e 's/^  \(-[a-zA-Z], \)\{0,1\}\(--[a-z-]*\).*/\1\2/p' | tr -d ',' | tr ' ' '\n' | sed '/^$/d'
}

_qvpack()
{
    local cur prev words cword
    _init_completion || return

    local program=${words[0]} command="" i globals=()
    # The first word that is neither an option nor an option's value is the command.
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --resources | --root)
                globals+=("${words[i]}" "${words[i + 1]}")
                ((i++))
                ;;
            -*) ;;
            *)
                command=${words[i]}
                break
                ;;
        esac
    done

    case $prev in
        --resources | --root | --set-root | --from)
            _filedir -d
            return
            ;;
        -o | --output)
            _filedir qvpack
            return
            ;;
        --title | --author | --comment | --exclude | --only | --set-author)
            return
            ;;
    esac

    local help
    if [[ -z $command ]]; then
        help=$(_qvpack_help "$program")
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$(_qvpack_options_in <<<"$help")" -- "$cur"))
        else
            local commands
            commands=$(sed -n '/^Commands:/,/^$/s/^  \([a-z-]\{1,\}\) .*/\1/p' <<<"$help")
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    if [[ $cur == -* ]]; then
        help=$(_qvpack_help "$program" "$command")
        COMPREPLY=($(compgen -W "$(_qvpack_options_in <<<"$help")" -- "$cur"))
        return
    fi

    case $command in
        scan | create)
            _filedir qvtrack
            ;;
        list | verify | extract | install)
            _filedir qvpack
            ;;
        make-demo)
            _filedir -d
            ;;
        export-set | import-set)
            _filedir qvset
            ;;
        uninstall | check | repair)
            local folder
            folder=$(_qvpack_help "$program" "${globals[@]}" | sed -n 's/^Resource folder: \(.*\)/\1/p')
            folder=${folder% (not created yet)}
            [[ -d $folder/Packages ]] || return
            local names=() file
            for file in "$folder"/Packages/*.qvpack; do
                [[ -e $file ]] && names+=("${file##*/}")
            done
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "${names[*]}" -- "$cur"))
            ;;
    esac
} &&
    complete -F _qvpack qvpack
