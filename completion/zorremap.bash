# bash completion for zor1remap and zor2remap.
#
# Completes the option words, and after an option that names an image the
# names of files and folders: disk images first, and the tools' own outputs
# (NAME.NEW.EXT, which a tool refuses to patch again) after the other images.
# Nothing is offered after
# --help or -?, which end the command line. "-?" itself is not offered, since
# the shell may take it for a pattern; --help means the same. The same file
# serves both programs, installed under each one's name.

# The extensions of disk images, in lower case; a name matches in any case.
# This is the one list of them: the README, the manual pages and the zsh and
# fish completions (_zorremap, zorremap.fish) name the same ones in the same
# order, which tests/completion/completion_test.sh checks.
# (A plain assignment, so that it stays global when bash-completion sources
# this file from inside a function.)
_zorremap_disk_image_extensions=(.dsk .do .po .2mg .2img .nib .nb2 .woz)

# Whether $1 names a disk image: a file (not a folder) with one of the
# extensions above.
_zorremap_is_disk_image()
{
    local extension lower=${1,,}
    [[ -d $1 ]] && return 1
    for extension in "${_zorremap_disk_image_extensions[@]}"; do
        [[ $lower == *"$extension" ]] && return 0
    done
    return 1
}

# Fills COMPREPLY with the files and folders whose names begin with $1: disk
# images first, then the tools' outputs, then everything else, each group in
# the shell's sort order.
_zorremap_image_names()
{
    local name
    local -a names images outputs others
    mapfile -t names < <(compgen -f -- "$1" | sort)
    for name in "${names[@]}"; do
        if ! _zorremap_is_disk_image "$name"; then
            others+=("$name")
        elif [[ ${name##*/} == *.NEW.* ]]; then
            outputs+=("$name")
        else
            images+=("$name")
        fi
    done
    COMPREPLY=("${images[@]}" "${outputs[@]}" "${others[@]}")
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
