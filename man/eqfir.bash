# bash completion for eqfir                                   -*- shell-script -*-

_eqfir() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local options="--help --version --length --type --grid --band --band-db --user-band
        --passband --fs --half --format -o --json --listing --legacy --robust --find-length --svg
        --bits --scale"
    case $prev in
        --type)
            COMPREPLY=($(compgen -W "passtop diff hilbert fuser" -- "$cur"))
            return ;;
        --format)
            COMPREPLY=($(compgen -W "text json c csv coe" -- "$cur"))
            return ;;
        --passband | --svg | -o)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --length | --grid | --fs | --user-band | --find-length | --bits | --scale)
            return ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _eqfir eqfir
