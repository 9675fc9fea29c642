// zor1remap run as a user runs it: two images, always the program disk first.
// The option reader's general rules are tried in the unit tests.

#include "case_name.hpp"
#include "cli_fixture.hpp"
#include "expected_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

using cli::AfterAnswer;
using cli::Answer;
using cli::overwrite_question;
using cli::patched_lines;
using cli::RejectedLine;
using test_support::Bytes;
using test_support::ImageByte;
using test_support::zor1remap_player_disk_bytes;
using test_support::zor1remap_program_disk_bytes;

// Help is treated like a rejected line: usage printed, status 1, and no file made.
const std::string usage = "usage: zor1remap [option]\n"
                          "option: -d1|--program-disk FILE     specify program disk image name\n"
                          "        -d2|--player-disk FILE      specify player disk image name\n"
                          "        -? |--help                  print usage\n";

// Fixture that places disk images built from the byte tables in their before form. Each case then
// runs the tool on them.
class Zor1remap : public cli::CliTest {
  protected:
    Zor1remap() : CliTest("ZOR1REMAP_PROGRAM", ZOR1REMAP_BUILT_PROGRAM) {}

    // The default names match those the tool reads with no arguments, as the NoArguments case
    // shows.
    void put_program_disk(const std::string& name = "zor1Mater.dsk")
    {
        put_input(name, test_support::image_before(zor1remap_program_disk_bytes));
    }

    void put_player_disk(const std::string& name = "zor1player.dsk")
    {
        put_input(name, test_support::image_before(zor1remap_player_disk_bytes));
    }
};

// --- the command line ---------------------------------------------------------

class Zor1remapRejects : public Zor1remap, public ::testing::WithParamInterface<RejectedLine> {};

// Both images are present, so the file list shows that no output was written by any rejected line.
TEST_P(Zor1remapRejects, PrintsOneLineAndTouchesNoFile)
{
    put_program_disk();
    put_player_disk();
    const RejectedLine& line = GetParam();
    expect_outcome(run(line.args), line.out, line.err, 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"zor1Mater.dsk", "zor1player.dsk"}));
}

// The tool's own option words and lines; the rules that both tools share are
// tried on the option reader itself, in the unit tests.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Zor1remapRejects,
    ::testing::Values(
        RejectedLine{"BareName", {"x.dsk"}, "", "ERROR: illegal parameter 'x.dsk'\n"},
        RejectedLine{"EmptyArgument", {""}, "", "ERROR: illegal parameter ''\n"},
        RejectedLine{"OtherToolsOption", {"-d", "x.dsk"}, "", "ERROR: unknown option '-d'\n"},
        RejectedLine{"ProgramDiskOptionLast", {"-d1"}, "ERROR: no program disk name\n", ""},
        RejectedLine{
            "PlayerDiskOptionLast", {"-d1", "a.dsk", "-d2"}, "ERROR: no player disk name\n", ""},
        RejectedLine{"ShortHelp", {"-?"}, usage, ""},
        RejectedLine{"LongHelp", {"--help"}, usage, ""}),
    CaseName{});

// Each output name is the input's base name with .NEW before the extension, placed in the current
// directory: images/prog.dsk gives prog.NEW.dsk.
struct AcceptedLine {
    const char* name;
    std::vector<std::string> args;
    std::string program_disk;
    std::string program_output;
    std::string player_disk;
    std::string player_output;
};

class Zor1remapAccepts : public Zor1remap, public ::testing::WithParamInterface<AcceptedLine> {};

// The program disk is patched first and the player disk second, whatever the
// order of the options; only the named images are read.
TEST_P(Zor1remapAccepts, PatchesTheProgramDiskThenThePlayerDisk)
{
    const AcceptedLine& line = GetParam();
    put_program_disk(line.program_disk);
    put_player_disk(line.player_disk);
    const std::string& program_output = line.program_output;
    const std::string& player_output = line.player_output;
    // The expected list is the images already placed plus the two outputs, sorted so it can be
    // compared with files() element by element.
    std::vector<std::string> expected_files = files();
    expected_files.push_back(program_output);
    expected_files.push_back(player_output);
    std::sort(expected_files.begin(), expected_files.end());

    // The program disk's lines come before the player disk's whatever the option order, then
    // "completed"; standard error stays empty and the status is 0.
    expect_outcome(run(line.args),
                   patched_lines(line.program_disk, program_output)
                       + patched_lines(line.player_disk, player_output) + "completed\n",
                   "", 0);
    expect_patched(program_output, zor1remap_program_disk_bytes);
    expect_patched(player_output, zor1remap_player_disk_bytes);
    EXPECT_EQ(files(), expected_files);
}

// In LastOptionWins, missing.dsk and missing2.dsk never exist, so success shows that only the last
// -d1 and -d2 names are opened.
INSTANTIATE_TEST_SUITE_P(CommandLine, Zor1remapAccepts,
                         ::testing::Values(AcceptedLine{"NoArguments",
                                                        {},
                                                        "zor1Mater.dsk",
                                                        "zor1Mater.NEW.dsk",
                                                        "zor1player.dsk",
                                                        "zor1player.NEW.dsk"},
                                           AcceptedLine{"OnlyPlayerDisk",
                                                        {"-d2", "b.dsk"},
                                                        "zor1Mater.dsk",
                                                        "zor1Mater.NEW.dsk",
                                                        "b.dsk",
                                                        "b.NEW.dsk"},
                                           AcceptedLine{"PlayerDiskNamedFirst",
                                                        {"-d2", "b.dsk", "-d1", "a.dsk"},
                                                        "a.dsk",
                                                        "a.NEW.dsk",
                                                        "b.dsk",
                                                        "b.NEW.dsk"},
                                           AcceptedLine{"LastOptionWins",
                                                        {"-d1", "missing.dsk", "--player-disk",
                                                         "missing2.dsk", "-d1", "c.dsk", "-d2",
                                                         "d.dsk"},
                                                        "c.dsk",
                                                        "c.NEW.dsk",
                                                        "d.dsk",
                                                        "d.NEW.dsk"},
                                           AcceptedLine{"LongOptionsAndDirectories",
                                                        {"--player-disk", "images/player.dsk",
                                                         "--program-disk", "images/prog.dsk"},
                                                        "images/prog.dsk",
                                                        "prog.NEW.dsk",
                                                        "images/player.dsk",
                                                        "player.NEW.dsk"}),
                         CaseName{});

// --- one image fails ----------------------------------------------------------

TEST_F(Zor1remap, MissingProgramDiskLeavesThePlayerDiskAlone)
{
    // Without a program disk the tool stops before the player disk: only the read failure is
    // printed and no output file appears.
    put_player_disk();
    expect_outcome(run({}), cli::read_failed("zor1Mater.dsk", "ERROR: open error: zor1Mater.dsk\n"),
                   "", 1);
    EXPECT_EQ(files(), std::vector<std::string>{"zor1player.dsk"});
}

TEST_F(Zor1remap, AlreadyPatchedProgramDiskIsRefusedAtItsFirstByte)
{
    // image_after sets every table byte to its new value, so the first checked byte already
    // differs. The tool names it and stops before the player disk.
    put_input("zor1Mater.dsk", test_support::image_after(zor1remap_program_disk_bytes));
    put_player_disk();
    expect_outcome(run({}),
                   "read original file: zor1Mater.dsk\nmodify image\n"
                   "ERROR: mismatch: zor1Mater.dsk: offset=0000A104 value=33\n"
                   "ERROR: can't patch: zor1Mater.dsk\n",
                   "", 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"zor1Mater.dsk", "zor1player.dsk"}));
}

// The program disk's output is written before the player disk fails, and it
// stays: nothing is undone.
TEST_F(Zor1remap, FailingPlayerDiskKeepsTheProgramDisksOutput)
{
    // The player image already holds its new bytes, so the second patch fails after the first
    // output was written.
    put_program_disk();
    put_input("zor1player.dsk", test_support::image_after(zor1remap_player_disk_bytes));
    expect_outcome(run({}),
                   patched_lines("zor1Mater.dsk", "zor1Mater.NEW.dsk")
                       + "read original file: zor1player.dsk\nmodify image\n"
                         "ERROR: mismatch: zor1player.dsk: offset=00013947 value=33\n"
                         "ERROR: can't patch: zor1player.dsk\n",
                   "", 1);
    expect_patched("zor1Mater.NEW.dsk", zor1remap_program_disk_bytes);
    EXPECT_EQ(files(),
              (std::vector<std::string>{"zor1Mater.NEW.dsk", "zor1Mater.dsk", "zor1player.dsk"}));
}

TEST_F(Zor1remap, PlayerDiskOfTheWrongSize)
{
    put_program_disk();
    // A one-byte image fails the size check right after it is read, before any "modify image"
    // line.
    put_input("zor1player.dsk", test_support::filler_image(1));
    expect_outcome(run({}),
                   patched_lines("zor1Mater.dsk", "zor1Mater.NEW.dsk")
                       + "read original file: zor1player.dsk\n"
                         "ERROR: file size mismatch: zor1player.dsk size=1\n"
                         "ERROR: can't patch: zor1player.dsk\n",
                   "", 1);
    expect_patched("zor1Mater.NEW.dsk", zor1remap_program_disk_bytes);
}

// --- one file for both disks, and answers typed ahead ---------------------------

// `image` with each of `bytes` set to its new value.
Bytes with_new_bytes(Bytes image, std::span<const ImageByte> bytes)
{
    // at throws for an offset past the image's end, so a table that does not fit ends the case
    // with an error instead of writing outside.
    for (const ImageByte& byte : bytes) {
        image.at(byte.offset) = byte.after;
    }
    return image;
}

// One image that holds both disks' bytes, so that it can serve as either.
Bytes both_disks_image()
{
    // Both tables are joined so that image_before gives one image holding both disks' before
    // values.
    std::vector<ImageByte> bytes(std::begin(zor1remap_program_disk_bytes),
                                 std::end(zor1remap_program_disk_bytes));
    bytes.insert(bytes.end(), std::begin(zor1remap_player_disk_bytes),
                 std::end(zor1remap_player_disk_bytes));
    return test_support::image_before(bytes);
}

// Built once and shared by both expectations below and by the image each case puts in place.
const Bytes both_disks = both_disks_image();

// The second image's output replaces the first one's after a yes: the second
// call patched the original file, not the first one's output. After a no the
// first one's output stays.
const AfterAnswer replaced{"completed\n", 0,
                           with_new_bytes(both_disks, zor1remap_player_disk_bytes)};
// End of input leads here too, as the EndOfInput case shows, so no answer counts as no.
const AfterAnswer kept{"ERROR: can't patch: same.dsk\n", 1,
                       with_new_bytes(both_disks, zor1remap_program_disk_bytes)};

class Zor1remapSameFile : public Zor1remap, public ::testing::WithParamInterface<Answer> {};

// Both calls read the same unchanged file; the second finds the first one's
// output under its name and asks before replacing it.
TEST_P(Zor1remapSameFile, SecondImageAsksAboutTheFirstOnesOutput)
{
    const Answer& answer = GetParam();
    put_input("same.dsk", both_disks);
    // Both calls print their read and patch lines; the question follows the second, then the
    // answer's last line.
    expect_outcome(run({"-d1", "same.dsk", "-d2", "same.dsk"}, cli::answering(answer.typed)),
                   patched_lines("same.dsk", "same.NEW.dsk")
                       + patched_lines("same.dsk", "same.NEW.dsk")
                       + overwrite_question("same.NEW.dsk") + answer.then.last_line,
                   "", answer.then.status);
    // The whole output file is compared, so it shows which call's bytes were written.
    expect_file("same.NEW.dsk", answer.then.output);
    EXPECT_EQ(files(), (std::vector<std::string>{"same.NEW.dsk", "same.dsk"}));
}

// "N\n" in capitals answers no and "y\n" answers yes; empty input leaves end of file as the
// answer.
INSTANTIATE_TEST_SUITE_P(Dialogue, Zor1remapSameFile,
                         ::testing::Values(Answer{"AnsweredNo", "N\n", kept},
                                           Answer{"AnsweredYes", "y\n", replaced},
                                           Answer{"EndOfInput", "", kept}),
                         CaseName{});

// "yn" typed at the first question answers it with yes and leaves the "n",
// which answers the second question at once.
TEST_F(Zor1remap, AnswerTypedAheadServesTheSecondQuestion)
{
    put_program_disk();
    put_player_disk();
    // Old outputs under both default output names make each disk ask before replacing its file.
    const Bytes old_output = {'o', 'l', 'd'};
    test_support::write_file(dir() / "zor1Mater.NEW.dsk", old_output);
    test_support::write_file(dir() / "zor1player.NEW.dsk", old_output);
    // Both answers are typed at the first question.
    const cli::RunOptions options = cli::answering("yn\n");
    // The first disk's output is replaced after the yes. The second question takes the "n" and
    // fails with status 1, and its old three-byte file stays.
    expect_outcome(run({}, options),
                   patched_lines("zor1Mater.dsk", "zor1Mater.NEW.dsk")
                       + overwrite_question("zor1Mater.NEW.dsk")
                       + patched_lines("zor1player.dsk", "zor1player.NEW.dsk")
                       + overwrite_question("zor1player.NEW.dsk")
                       + "ERROR: can't patch: zor1player.dsk\n",
                   "", 1);
    expect_patched("zor1Mater.NEW.dsk", zor1remap_program_disk_bytes);
    EXPECT_EQ(file("zor1player.NEW.dsk"), old_output);
}

} // namespace
