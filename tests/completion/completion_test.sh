#!/usr/bin/env bash
# Calls the bash completion of zor1remap and zor2remap as bash does, with
# COMP_WORDS and COMP_CWORD set, and compares COMPREPLY with what each case
# expects, in a temporary folder of its own.
#
#   completion_test.sh script SCRIPT        the completion script on its own,
#                                           and the disk image extensions that
#                                           the README and manual pages beside
#                                           it, and the zsh and fish
#                                           completions next to it, list
#   completion_test.sh installed BUILD_DIR  installed from a build into a
#                                           temporary prefix and loaded the way
#                                           bash-completion finds it
set -uo pipefail
export LC_ALL=C

mode=${1:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_of=$(cd "$(dirname "${2:?usage: $0 script SCRIPT | installed BUILD_DIR}")" && pwd)/$(basename "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/zorremap-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT

case $mode in
  script)
    # shellcheck source=/dev/null
    source "$source_of"
    ;;
  installed)
    cmake --install "$source_of" --prefix "$work/prefix" >/dev/null || exit 1
    loader=/usr/share/bash-completion/bash_completion
    if [ ! -f "$loader" ]; then
      echo "bash-completion is not installed ($loader is missing)"
      exit 77
    fi
    # bash-completion looks for completions under every XDG data folder.
    export XDG_DATA_DIRS=$work/prefix/share
    # shellcheck source=/dev/null
    source "$loader"
    for program in zor1remap zor2remap; do
      [ -f "$work/prefix/share/bash-completion/completions/$program" ] ||
        { echo "no completion installed for $program"; exit 1; }
      _completion_loader "$program"
    done
    ;;
  *)
    echo "usage: $0 script SCRIPT | installed BUILD_DIR" >&2
    exit 2
    ;;
esac

mkdir "$work/cases"
cd "$work/cases" || exit 1
sh "$here/case_files.sh" || exit 1

failures=0
# check EXPECTED WORD... : completes the last WORD of the command line
# WORD... and expects COMPREPLY to be EXPECTED (its words joined by '|').
check()
{
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    local function_name
    function_name=$(complete -p "$1" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    COMPREPLY=()
    if [ -n "$function_name" ]; then
        "$function_name" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    fi
    local got
    got=$(IFS='|'; echo "${COMPREPLY[*]}")
    if [ "$got" != "$expected" ]; then
        echo "FAILED: $* -> '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

check "-d|--program-disk|--help" zor2remap ""
check "--program-disk" zor2remap --pro
check "a.dsk|b.DSK|with space.dsk|a.NEW.dsk|folder|more|notes.txt" zor2remap -d ""
check "a.dsk|b.DSK|with space.dsk|a.NEW.dsk|folder|more|notes.txt" zor2remap --program-disk ""
check "folder" zor2remap -d fo
check "folder/inner.dsk" zor2remap -d folder/
check "" zor2remap --help ""
check "" zor2remap -d x.dsk "-?" ""
check "-d|--program-disk|--help" zor2remap -d --help ""
check "" zor2remap x
check "-d1|--program-disk|-d2|--player-disk|--help" zor1remap ""
check "-d1|-d2" zor1remap -d1 a.dsk -d
check "--program-disk|--player-disk" zor1remap --p
check "a.dsk|b.DSK|with space.dsk|a.NEW.dsk|folder|more|notes.txt" zor1remap -d2 ""
check "a.dsk|a.NEW.dsk" zor1remap -d1 b.DSK --player-disk a
check "" zor1remap -d2 a.dsk --help ""
check "-d1|--program-disk|-d2|--player-disk|--help" zor1remap -d1 -d2 ""
more_images_first="more/c.woz|more/d.PO|more/e.2Mg|more/f.2img|more/g.nib|more/h.NB2|more/i.do"
more_images_first+="|more/l.Dsk|more/c.NEW.woz|more/j.wozz|more/k.po.txt|more/m.NEW.txt|more/old.woz"
more_images_first+="|more/p.NEW.d"
check "$more_images_first" zor2remap -d more/
check "$more_images_first" zor1remap -d1 more/
check "more/d.PO" zor1remap --player-disk more/d
check "more/p.NEW.d/b.dsk|more/p.NEW.d/a.NEW.dsk" zor2remap -d more/p.NEW.d/

# The README and both manual pages list the extensions of disk images that the
# completion offers first: the same ones, in the same order. In the README they
# are the second column of the table under "## Disk forms"; in a manual page,
# the bold names in the tags of the list under ".SS Disk forms".
readme_extensions()
{
    # shellcheck disable=SC2016 # the backquotes are Markdown's, not the shell's
    awk '/^## / { inside = ($0 == "## Disk forms") } inside && /^\|/' "$1" |
        awk -F'|' '{ print $3 }' | grep -o '`\.[^`]*`' | tr -d '`' | tr '\n' ' '
}
manual_page_extensions()
{
    awk '/^\.S[HS] / { inside = ($0 ~ /^\.SS "?Disk forms"?$/) }
         inside && tag { print }
         { tag = inside && /^\.TP/ }' "$1" |
        grep -o '\\fB\.[^\\]*\\fR' | sed 's/^\\fB//; s/\\fR$//' | tr '\n' ' '
}
check_documented_extensions()
{
    local document=$1 got=$2 expected="${_zorremap_disk_image_extensions[*]-} "
    if [ "$expected" = " " ] || [ "$got" != "$expected" ]; then
        echo "FAILED: $document lists the disk image extensions '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}
if [ "$mode" = script ]; then
    root=$(dirname "$(dirname "$source_of")")
    check_documented_extensions README.md "$(readme_extensions "$root/README.md")"
    for page in zor1remap zor2remap; do
        check_documented_extensions "man/$page.1" \
            "$(manual_page_extensions "$root/man/$page.1")"
    done
    # The zsh and fish completions beside this one keep the same list, each
    # in a line of its own.
    folder=$(dirname "$source_of")
    check_documented_extensions completion/_zorremap "$(sed -n \
        's/^_zorremap_disk_image_extensions=(\(.*\))$/\1 /p' "$folder/_zorremap")"
    check_documented_extensions completion/zorremap.fish "$(sed -n \
        's/^set -g __zorremap_disk_image_extensions \(.*\)$/\1 /p' "$folder/zorremap.fish")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures completion cases failed ($mode)"
  exit 1
fi
echo "all completion cases passed ($mode)"
