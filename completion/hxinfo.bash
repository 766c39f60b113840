# bash completion for hxinfo: its options, a folder for --plugins and a file for
# --registry. Installed as completions/hxinfo.

_hxinfo() {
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

    # hxinfo takes no arguments: after "--" there is nothing to offer.
    local i
    for ((i = 1; i < cword; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && return 0
    done

    case $prev in
    --registry)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return 0 ;;
    --plugins)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return 0 ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "--json --plugins --registry --sanitize --help --version" -- "$cur")
    return 0
}

complete -F _hxinfo hxinfo
