#!/usr/bin/env fish
# Completes command lines of zor1remap and zor2remap with fish's own
# completion (complete -C) and compares what it offers, in its order, with
# what each case expects, in a temporary folder of its own.
#
#   fish_completion_test.fish script FILE          the completion file
#                                                  (zorremap.fish), sourced
#   fish_completion_test.fish installed BUILD_DIR  installed from a build into
#                                                  a temporary prefix and
#                                                  loaded by a fish that finds
#                                                  it there by itself, with
#                                                  the programs on its PATH
set -g mode $argv[1]
if test (count $argv) -ne 2; or not contains -- "$mode" script installed
    echo "usage: $(status filename) script FILE | installed BUILD_DIR" >&2
    exit 2
end
set -l here (path dirname (path resolve (status filename)))
set -g work (mktemp -d (string join '' (set -q TMPDIR; and echo $TMPDIR; or echo /tmp) /zorremap-fish-completion.XXXXXX)); or exit 1
function remove_work --on-event fish_exit
    rm -rf $work
end

switch $mode
    case script
        source $argv[2]; or exit 1
    case installed
        cmake --install $argv[2] --prefix $work/prefix >/dev/null; or exit 1
        for program in zor1remap zor2remap
            if not test -f $work/prefix/share/fish/vendor_completions.d/$program.fish
                echo "no fish completion installed for $program"
                exit 1
            end
        end
        # A fish of its own, which reads no file of this machine's user and
        # looks for completions under the prefix as under any XDG data folder.
        mkdir $work/home
        set -gx HOME $work/home
        set -gx XDG_CONFIG_HOME $work/home/.config
        set -gx XDG_DATA_HOME $work/home/.local/share
        set -gx XDG_DATA_DIRS $work/prefix/share
        set -gx PATH $work/prefix/bin $PATH
end

mkdir $work/cases
cd $work/cases; and sh $here/case_files.sh; or exit 1

# What fish offers at the end of a command line, one a line, each with its
# description after a tab.
function offered --argument-names line
    switch $mode
        case script
            complete -C"$line"
        case installed
            fish -c 'complete -C"$argv[1]"' $line
    end
end

set -g failures 0
# check EXPECTED LINE: completes at the end of the command line LINE and
# expects what fish offers to be EXPECTED (joined by '|', a description
# after a tab).
function check --argument-names expected line
    set -l got (string join '|' -- (offered $line))
    if test "$got" != "$expected"
        printf "FAILED: '%s' -> '%s', expected '%s'\n" $line $got $expected
        set failures (math $failures + 1)
    end
end

set -l program \t'specify program disk image name'
set -l player \t'specify player disk image name'
set -l usage \t'print usage'
set -l all_here 'a.dsk|b.DSK|with space.dsk|a.NEW.dsk|folder/|more/|notes.txt'
check "-d$program|--program-disk$program|--help$usage" 'zor2remap '
check "--program-disk$program" 'zor2remap --pro'
check $all_here 'zor2remap -d '
check $all_here 'zor2remap --program-disk '
check folder/ 'zor2remap -d fo'
check folder/inner.dsk 'zor2remap -d folder/'
check 'with space.dsk' 'zor2remap -d with\\ '
check 'with space.dsk' "zor2remap -d 'with "
check '' 'zor2remap --help '
check '' "zor2remap -d x.dsk '-?' "
check '' 'zor2remap -d x.dsk -\\? '
check "-d$program|--program-disk$program|--help$usage" 'zor2remap -d --help '
check '' 'zor2remap x'
check "-d1$program|--program-disk$program|-d2$player|--player-disk$player|--help$usage" 'zor1remap '
check "-d1$program|-d2$player" 'zor1remap -d1 a.dsk -d'
check "--program-disk$program|--player-disk$player" 'zor1remap --p'
check $all_here 'zor1remap -d2 '
check 'a.dsk|a.NEW.dsk' 'zor1remap -d1 b.DSK --player-disk a'
check '' 'zor1remap -d2 a.dsk --help '
check "-d1$program|--program-disk$program|-d2$player|--player-disk$player|--help$usage" 'zor1remap -d1 -d2 '
set -l more_images_first more/c.woz more/d.PO more/e.2Mg more/f.2img more/g.nib more/h.NB2 \
    more/i.do more/l.Dsk more/c.NEW.woz more/j.wozz more/k.po.txt more/m.NEW.txt more/old.woz/ \
    more/p.NEW.d/
check (string join '|' $more_images_first) 'zor2remap -d more/'
check (string join '|' $more_images_first) 'zor1remap -d1 more/'
check more/d.PO 'zor1remap --player-disk more/d'
check 'more/p.NEW.d/b.dsk|more/p.NEW.d/a.NEW.dsk' 'zor2remap -d more/p.NEW.d/'
# A leading ~/ is the home folder, and stays as typed.
mkdir $work/home-of-test $work/home-of-test/sub
touch $work/home-of-test/x.NEW.dsk $work/home-of-test/y.po
begin
    set -lx HOME $work/home-of-test
    check '~/y.po|~/x.NEW.dsk|~/sub/' 'zor2remap -d ~/'
end

if test $failures -ne 0
    echo "$failures fish completion cases failed ($mode)"
    exit 1
end
echo "all fish completion cases passed ($mode)"
