# fish completion for zor1remap and zor2remap, offering what the bash
# completion (zorremap.bash) offers: the option words with what they do, and
# after an option that names an image the names of files and folders, disk
# images first and the tools' own outputs (NAME.NEW.EXT, which a tool refuses
# to patch again) after the other images. Nothing is offered after --help or
# -?, which end the command line; "-?" itself is not offered, since --help
# means the same.
#
# Installed as zor1remap.fish and zor2remap.fish, where fish looks for each
# command's completion; each copy completes the command it is named after, and
# the file under any other name completes both.

# The extensions of disk images, in lower case; a name matches in any case.
# The same list as zorremap.bash's, in the same order, which
# tests/completion/completion_test.sh checks.
set -g __zorremap_disk_image_extensions .dsk .do .po .2mg .2img .nib .nb2 .woz

# The options of a program that name an image, one a line.
function __zorremap_image_options --argument-names program
    switch $program
        case zor1remap
            printf '%s\n' -d1 --program-disk -d2 --player-disk
        case zor2remap
            printf '%s\n' -d --program-disk
    end
end

# The option words of a program, one a line, each with what it does after a
# tab.
function __zorremap_option_words --argument-names program
    switch $program
        case zor1remap
            printf '%s\t%s\n' -d1 'specify program disk image name' \
                --program-disk 'specify program disk image name' \
                -d2 'specify player disk image name' \
                --player-disk 'specify player disk image name' \
                --help 'print usage'
        case zor2remap
            printf '%s\t%s\n' -d 'specify program disk image name' \
                --program-disk 'specify program disk image name' \
                --help 'print usage'
    end
end

# What the current word of a program's command line is: "image" after an
# option that names an image, "nothing" after --help or -?, else "option".
# The words before it are walked as the program reads them: an option that
# names an image takes the next word, whatever it is.
function __zorremap_word_kind --argument-names program
    set -l image_options (__zorremap_image_options $program)
    set -l words (commandline -opc)
    set -l count (count $words)
    set -l i 2
    while test $i -le $count
        if contains -- $words[$i] $image_options
            if test $i -eq $count
                echo image
                return
            end
            set i (math $i + 2)
        else if contains -- $words[$i] --help '-?'
            echo nothing
            return
        else
            set i (math $i + 1)
        end
    end
    echo option
end

# Whether a name is a disk image: a file (not a folder) with one of the
# extensions above.
function __zorremap_is_disk_image --argument-names name
    test -d $name; and return 1
    set -l lower (string lower -- $name)
    for extension in $__zorremap_disk_image_extensions
        string match -q -- "*$extension" $lower; and return 0
    end
    return 1
end

# The files and folders whose names begin with the word, one a line, folders
# with a slash: disk images, then the tools' outputs, then everything else,
# each group in the order of fish's globbing.
function __zorremap_image_names --argument-names word
    # The word as typed, with its quotes and escapes taken off, and a leading
    # ~/ read as the home folder (and given back as typed).
    set -l unquoted (string unescape -- $word 2>/dev/null); or set unquoted $word
    set -l home_typed
    if string match -q -- '~/*' $unquoted
        set home_typed '~'
        set unquoted $HOME(string sub -s 2 -- $unquoted)
    end
    set -l images
    set -l outputs
    set -l others
    for name in $unquoted*
        set -l shown $name
        if test -n "$home_typed"
            set shown $home_typed(string sub -s (math (string length -- $HOME) + 1) -- $name)
        end
        if __zorremap_is_disk_image $name
            if string match -q -- '*.NEW.*' (string replace -r -- '.*/' '' $name)
                set -a outputs $shown
            else
                set -a images $shown
            end
        else if test -d $name
            set -a others $shown/
        else
            set -a others $shown
        end
    end
    printf '%s\n' $images $outputs $others
end

function __zorremap_complete --argument-names program
    switch (__zorremap_word_kind $program)
        case image
            __zorremap_image_names (commandline -ct)
        case option
            __zorremap_option_words $program
    end
end

set -l __zorremap_programs (string replace -a -r -- '^.*/|\.fish$' '' (status filename))
contains -- $__zorremap_programs zor1remap zor2remap; or set __zorremap_programs zor1remap zor2remap
for program in $__zorremap_programs
    complete -c $program -e
    complete -c $program -f -k -a "(__zorremap_complete $program)"
end
