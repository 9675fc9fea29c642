# bash completion for zor1remap and zor2remap.
#
# Completes the option words, and after an option that names an image the
# names of files (disk images, *.dsk in any case, first) and folders. Nothing
# is offered after --help or -?, which end the command line. "-?" itself is
# not offered, since the shell may take it for a pattern; --help means the
# same. The same file serves both programs, installed under each one's name.

# Fills COMPREPLY with the files and folders whose names begin with $1: disk
# images first, then everything else, each group in the shell's sort order.
_zorremap_image_names()
{
    local name
    local -a names images others
    mapfile -t names < <(compgen -f -- "$1" | sort)
    for name in "${names[@]}"; do
        if [[ ! -d $name && ${name,,} == *.dsk ]]; then
            images+=("$name")
        else
            others+=("$name")
        fi
    done
    COMPREPLY=("${images[@]}" "${others[@]}")
    # Quote names as file names, mark folders with a slash, keep the order.
    compopt -o filenames -o nosort 2>/dev/null
    return 0
}

# _zorremap_complete IMAGE_OPTIONS OTHER_WORDS: completes the current word of
# COMP_WORDS for a program whose options that name an image are IMAGE_OPTIONS.
_zorremap_complete()
{
    local image_options=$1 other_words=$2
    local cur=${COMP_WORDS[COMP_CWORD]} word i
    COMPREPLY=()
    # Walk the words before the current one as the program reads them: an
    # option that names an image takes the next word, whatever it is.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ " $image_options " == *" $word "* ]]; then
            if ((i + 1 == COMP_CWORD)); then
                _zorremap_image_names "$cur"
                return 0
            fi
            ((i++))
        elif [[ $word == --help || $word == "-?" ]]; then
            return 0
        fi
    done
    mapfile -t COMPREPLY < <(compgen -W "$image_options $other_words" -- "$cur")
    return 0
}

_zor1remap()
{
    _zorremap_complete "-d1 --program-disk -d2 --player-disk" "--help"
}

_zor2remap()
{
    _zorremap_complete "-d --program-disk" "--help"
}

complete -F _zor1remap zor1remap
complete -F _zor2remap zor2remap
