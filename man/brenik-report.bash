# bash completion for brenik-report                           -*- shell-script -*-

_brenik_report() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -o | --json | --history)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --mip-seconds | --run)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-o --json --mip-seconds --history --run --last --list --fleet --help --version" -- "$cur"))
    else
        # INI first; NSAMPS and BASE are numbers.
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -F _brenik_report brenik-report
