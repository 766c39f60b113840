# bash completion for hxwwan: subcommands, their options, the naming tables and the
# port names that `hxwwan ports` lists. Installed as completions/hxwwan.
# `help` is offered beside the subcommands, and `help SUBCOMMAND` completes them.

_hxwwan_subcommands="report modems watch metrics ports at in-use driver-version name hex prefs"

# The options a subcommand takes beside --help and --version.
_hxwwan_options() {
    case $1 in
    report) echo "--json --sanitize --registry" ;;
    modems) echo "--json --probe --sanitize --registry" ;;
    watch) echo "--json --probe --settle --sanitize --registry" ;;
    metrics) echo "--textfile --with-identifiers --probe --sanitize --registry" ;;
    ports) echo "--json --long --registry" ;;
    at) echo "--port --timeout --expect --log --cleaned --json --sanitize --inhibit --reconnect --baud --flow --parity --data-bits --stop-bits --timestamps --hex --log-file --registry --pin-file" ;;
    in-use) echo "--port --registry" ;;
    esac
}

_hxwwan_takes_value() {
    case $1 in
    --registry | --port | --timeout | --expect | --textfile | --settle | --pin-file) return 0 ;;
    --baud | --flow | --parity | --data-bits | --stop-bits | --log-file) return 0 ;;
    esac
    return 1
}

# Port names, and the modem ids of `ports --long` where it has them, asked of the
# hxwwan being completed with the line's --registry (so a fixture's ports complete).
_hxwwan_ports() {
    local cmd=$1 registry=$2 line
    local args=()
    [[ -n $registry ]] && args=(--registry "$registry")
    {
        "$cmd" ports --long "${args[@]}" 2>/dev/null || "$cmd" ports "${args[@]}" 2>/dev/null
    } | while IFS= read -r line; do
        # Split at every tab: an empty field (a port without a path) stays a field.
        local fields=()
        while [[ $line == *$'\t'* ]]; do
            fields+=("${line%%$'\t'*}")
            line=${line#*$'\t'}
        done
        fields+=("$line")
        [[ -n ${fields[0]} ]] && printf '%s\n' "${fields[0]}"
        [[ -n ${fields[2]:-} ]] && printf '%s\n' "${fields[2]}"
    done | sort -u
}

_hxwwan() {
    local cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]} prev=
    ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}
    # readline splits "--registry=FILE" at "=": the value follows a lone "=".
    if [[ $cur == "=" ]]; then
        cur=
    elif [[ $prev == "=" ]] && ((cword > 1)); then
        prev=${COMP_WORDS[cword - 2]}
    fi
    COMPREPLY=()

    # The subcommand, and how many arguments stand between it and this word.
    local cmd=${COMP_WORDS[0]/#\~/$HOME} sub= registry= positional=0 ended= i word
    for ((i = 1; i < cword; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $sub ]]; then
            [[ $word != -* ]] && sub=$word
            continue
        fi
        if [[ -z $ended ]]; then
            case $word in
            --) ended=1; continue ;;
            - | -[0-9]*) ;;  # a lone "-" or a negative number is an argument
            -*)
                if _hxwwan_takes_value "$word"; then
                    [[ ${COMP_WORDS[i + 1]} == "=" ]] && ((i++))
                    ((i + 1 < cword)) && ((i++))
                fi
                continue ;;
            esac
        fi
        positional=$((positional + 1))
    done
    # The line's --registry, wherever it stands (not the word being completed).
    for ((i = 1; i + 1 < ${#COMP_WORDS[@]}; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && break
        [[ ${COMP_WORDS[i]} == --registry ]] || continue
        ((i++))
        [[ ${COMP_WORDS[i]} == "=" ]] && ((i++))
        ((i != cword)) && registry=${COMP_WORDS[i]/#\~/$HOME}
    done

    if [[ -z $sub ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$_hxwwan_subcommands help" -- "$cur")
        fi
        return 0
    fi

    # `help` takes one subcommand and no options.
    if [[ $sub == help ]]; then
        ((positional == 0)) && [[ $cur != -* ]] &&
            mapfile -t COMPREPLY < <(compgen -W "$_hxwwan_subcommands" -- "$cur")
        return 0
    fi

    if [[ -z $ended ]]; then
        case $prev in
        --registry | --pin-file)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0 ;;
        --textfile)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return 0 ;;
        --port)
            if [[ $cur == /* ]]; then
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -W "$(_hxwwan_ports "$cmd" "$registry")" -- "$cur")
            fi
            return 0 ;;
        --timeout | --expect | --settle)
            return 0 ;;
        esac
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$(_hxwwan_options "$sub") --help --version" -- "$cur")
            return 0
        fi
    fi

    if [[ $sub == name ]] && ((positional == 0)); then
        mapfile -t COMPREPLY < <(compgen -W "vendor chipset device interface" -- "$cur")
    fi
    return 0
}

complete -F _hxwwan hxwwan
