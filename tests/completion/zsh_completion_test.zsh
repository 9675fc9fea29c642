#!/usr/bin/env zsh
# Completes command lines of zor1remap and zor2remap in an interactive zsh
# through its completion system, as a user at a terminal does, and compares
# the listed matches, in the order listed, with what each case expects, in a
# temporary folder of its own. The zsh runs in a pseudo-terminal (zpty); the
# matches are told apart in its listing by markers set as list colours.
#
#   zsh_completion_test.zsh script FILE          the completion file (_zorremap)
#                                                found through fpath
#   zsh_completion_test.zsh installed BUILD_DIR  installed from a build into a
#                                                temporary prefix, found where
#                                                zsh looks under a prefix
emulate -R zsh
setopt extended_glob
export LC_ALL=C

mode=$1
here=${0:A:h}
if [[ $# -ne 2 || ( $mode != script && $mode != installed ) ]]; then
    print -u2 "usage: $0 script FILE | installed BUILD_DIR"
    exit 2
fi
if ! zmodload zsh/zpty 2>/dev/null; then
    print "this zsh has no zsh/zpty module"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zorremap-zsh-completion.XXXXXX") || exit 1
trap 'zpty -d shell 2>/dev/null; rm -rf $work' EXIT

case $mode in
script)
    folder=${2:A:h}
    ;;
installed)
    cmake --install $2 --prefix $work/prefix >/dev/null || exit 1
    folder=$work/prefix/share/zsh/site-functions
    [[ -f $folder/_zorremap ]] || { print "no zsh completion installed in $folder"; exit 1 }
    ;;
esac

mkdir $work/cases
(cd $work/cases && sh $here/case_files.sh) || exit 1

# The zsh under test reads no startup files. Two keys call widgets that mark
# where their output begins: ^D lists the matches, ^Z clears the line.
cat >$work/setup.zsh <<SETUP
LISTMAX=10000000
stty columns 80 rows 24 -icanon -iexten
TERM=vt100
setopt zle noalwayslastprompt listrowsfirst
fpath=(${(q)folder} \$fpath)
autoload -U compinit
compinit -u -D
zstyle ':completion:*:default' list-colors 'no=<NO>' 'fi=<FI>' 'di=<DI>' 'ln=<LN>' \
    'pi=<PI>' 'so=<SO>' 'bd=<BD>' 'cd=<CD>' 'ex=<EX>' 'mi=<MI>' 'tc=<TC>' 'sp=<SP>' \
    'lc=<LC>' 'rc=<RC>' 'ec=<EC>'
zstyle ':completion:*' list-grouped false
zmodload zsh/complist
list-with-marker() { print -r '<LIST>'; zle list-choices; zle clear-screen; zle -R }
finish-with-marker() { print -r '<FINISH>'; zle kill-whole-line; zle clear-screen; zle -R }
zle -N list-with-marker
zle -N finish-with-marker
bindkey '^D' list-with-marker
bindkey '^Z' finish-with-marker
cd ${(q)work}/cases
SETUP

export PS1='<PROMPT>' TERM=vt100
zpty shell 'zsh -f +Z'
zpty -r -m shell log '*<PROMPT>*' || { print "the zsh under test gave no prompt"; exit 1 }
zpty -w shell ". ${(q)work}/setup.zsh"
zpty -r -m shell log '*<PROMPT>*' || { print "the zsh under test was not set up"; exit 1 }

# The matches that zsh lists for a command line, in the order listed, joined
# by '|'. Each is drawn as <LC><kind><RC>text<EC>; a folder's trailing slash
# is drawn as a match kind of its own (TC), and padding as SP. An option's
# description follows it as "-- what it does"; runs of blanks become one.
listed_matches()
{
    local log part kind text
    local -a matches
    zpty -n -w shell "$1"$'\C-D\C-Z'
    zpty -r -m shell log '*<FINISH>*<PROMPT>*' || return 1
    log=${${log//$'\0'/}//$'\r'/}
    log=${${log#*<LIST>}%%<FINISH>*}
    for part in ${(s:<LC>:)log}; do
        [[ $part == (#b)'<'([A-Z][A-Z])'><RC>'(*)'<EC>'* ]] || continue
        kind=$match[1] text=${${match[2]// ##/ }% }
        case $kind in
        SP) ;;
        TC) matches[-1]+=$text ;;
        *) [[ -n $text ]] && matches+=($text) ;;
        esac
    done
    print -r -- ${(j:|:)matches}
}

failures=0
# check EXPECTED LINE: completes at the end of the command line LINE and
# expects the matches EXPECTED (joined by '|').
check()
{
    local got
    got=$(listed_matches $2) || { print "FAILED: $2 -> no listing"; ((failures++)); return }
    if [[ $got != $1 ]]; then
        print -r "FAILED: '$2' -> '$got', expected '$1'"
        ((failures++))
    fi
}

program=' -- specify program disk image name'
player=' -- specify player disk image name'
usage=' -- print usage'
check "-d$program|--program-disk$program|--help$usage" 'zor2remap '
check "--program-disk$program" 'zor2remap --pro'
check 'a.dsk|b.DSK|with\ space.dsk|a.NEW.dsk|folder/|more/|notes.txt' 'zor2remap -d '
check 'a.dsk|b.DSK|with\ space.dsk|a.NEW.dsk|folder/|more/|notes.txt' 'zor2remap --program-disk '
check 'inner.dsk' 'zor2remap -d folder/'
check '' 'zor2remap --help '
check '' "zor2remap -d x.dsk '-?' "
check '' 'zor2remap -d x.dsk -\? '
check "-d$program|--program-disk$program|--help$usage" 'zor2remap -d --help '
check '' 'zor2remap x'
check "-d1$program|--program-disk$program|-d2$player|--player-disk$player|--help$usage" 'zor1remap '
check "-d1$program|-d2$player" 'zor1remap -d1 a.dsk -d'
check "--program-disk$program|--player-disk$player" 'zor1remap --p'
check 'a.dsk|b.DSK|with\ space.dsk|a.NEW.dsk|folder/|more/|notes.txt' 'zor1remap -d2 '
check 'a.dsk|a.NEW.dsk' 'zor1remap -d1 b.DSK --player-disk a'
check '' 'zor1remap -d2 a.dsk --help '
check "-d1$program|--program-disk$program|-d2$player|--player-disk$player|--help$usage" 'zor1remap -d1 -d2 '
more_images_first='c.woz|d.PO|e.2Mg|f.2img|g.nib|h.NB2|i.do|l.Dsk|c.NEW.woz'
more_images_first+='|j.wozz|k.po.txt|m.NEW.txt|old.woz/|p.NEW.d/'
check $more_images_first 'zor2remap -d more/'
check $more_images_first 'zor1remap -d1 more/'
check 'd.PO' 'zor1remap --player-disk more/d'
check 'b.dsk|a.NEW.dsk' 'zor2remap -d more/p.NEW.d/'

if ((failures)); then
    print "$failures zsh completion cases failed ($mode)"
    exit 1
fi
print "all zsh completion cases passed ($mode)"
