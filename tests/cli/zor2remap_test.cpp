// zor2remap run as a user runs it: arguments, standard input, console text,
// exit status and the files in its working directory afterwards. What the
// shared engine promises about files is tried in file_safety_test.cpp, and
// the option reader's general rules in the unit tests.

#include "cli_fixture.hpp"

#include "case_name.hpp"
#include "expected_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using cli::AfterAnswer;
using cli::Answer;
using cli::overwrite_question;
using cli::patched_lines;
using cli::RejectedLine;
using test_support::Bytes;
using test_support::zor2remap_program_disk_bytes;

const std::string usage = "usage: zor2remap [option]\n"
                          "option: -d|--program-disk FILE      specify program disk image name\n"
                          "        -?|--help                   print usage\n";

class Zor2remap : public cli::CliTest {
  protected:
    Zor2remap() : CliTest("ZOR2REMAP_PROGRAM", ZOR2REMAP_BUILT_PROGRAM) {}

    void put_program_disk(const std::string& name = "Zor2Prog.dsk")
    {
        put_input(name, test_support::image_before(zor2remap_program_disk_bytes));
    }
};

// --- the command line ---------------------------------------------------------

class Zor2remapRejects : public Zor2remap, public ::testing::WithParamInterface<RejectedLine> {};

// A command line that ends the run prints one line (or the usage text) and
// touches no file, though the default image lies ready in the directory.
TEST_P(Zor2remapRejects, PrintsOneLineAndTouchesNoFile)
{
    put_program_disk();
    const RejectedLine& line = GetParam();
    expect_outcome(run(line.args), line.out, line.err, 1);
    EXPECT_EQ(files(), std::vector<std::string>{"Zor2Prog.dsk"});
}

// The tool's own option words and lines; the rules that both tools share are
// tried on the option reader itself, in the unit tests.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Zor2remapRejects,
    ::testing::Values(
        RejectedLine{"BareName", {"x.dsk"}, "", "ERROR: illegal parameter 'x.dsk'\n"},
        RejectedLine{"EmptyArgument", {""}, "", "ERROR: illegal parameter ''\n"},
        RejectedLine{"OtherToolsOption", {"-d1", "x.dsk"}, "", "ERROR: unknown option '-d1'\n"},
        RejectedLine{"ShortOptionLast", {"-d"}, "ERROR: no program disk name\n", ""},
        RejectedLine{"ShortHelp", {"-?"}, usage, ""},
        RejectedLine{"LongHelp", {"--help"}, usage, ""}),
    CaseName{});

struct AcceptedLine {
    const char* name;
    std::vector<std::string> args;
    std::string image;  // the name the tool reads and prints
    std::string output; // the name it writes, in the working directory
};

class Zor2remapAccepts : public Zor2remap, public ::testing::WithParamInterface<AcceptedLine> {};

// Only the image that the command line names is read; the result lands in the
// working directory and differs from the input in exactly the eight bytes.
TEST_P(Zor2remapAccepts, PatchesTheNamedImage)
{
    const AcceptedLine& line = GetParam();
    put_program_disk(line.image);
    std::vector<std::string> expected_files = files();
    expected_files.push_back(line.output);
    std::sort(expected_files.begin(), expected_files.end());
    expect_outcome(run(line.args), patched_lines(line.image, line.output) + "completed\n", "", 0);
    expect_patched(line.output, zor2remap_program_disk_bytes);
    EXPECT_EQ(files(), expected_files);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Zor2remapAccepts,
    ::testing::Values(
        AcceptedLine{"NoArguments", {}, "Zor2Prog.dsk", "Zor2Prog.NEW.dsk"},
        AcceptedLine{"ShortOption", {"-d", "game.dsk"}, "game.dsk", "game.NEW.dsk"},
        AcceptedLine{"NameWithDirectories",
                     {"--program-disk", "images/old.dir/prog.dsk"},
                     "images/old.dir/prog.dsk",
                     "prog.NEW.dsk"},
        AcceptedLine{"NameWithSeveralDots", {"-d", "disk.a.dsk"}, "disk.a.dsk", "disk.a.NEW.dsk"},
        AcceptedLine{"NameWithoutExtension", {"-d", "disk"}, "disk", "disk.NEW"},
        // Names outside any one Windows code page, given and written in UTF-8.
        AcceptedLine{"CyrillicName",
                     {"-d", "\u0414\u0438\u0441\u043a.dsk"},
                     "\u0414\u0438\u0441\u043a.dsk",
                     "\u0414\u0438\u0441\u043a.NEW.dsk"},
        AcceptedLine{"JapaneseName",
                     {"-d", "\u30c7\u30a3\u30b9\u30af.dsk"},
                     "\u30c7\u30a3\u30b9\u30af.dsk",
                     "\u30c7\u30a3\u30b9\u30af.NEW.dsk"},
        AcceptedLine{"FolderWithAGreekName",
                     {"-d", "\u03b5\u03b9\u03ba\u03cc\u03bd\u03b5\u03c2/prog.dsk"},
                     "\u03b5\u03b9\u03ba\u03cc\u03bd\u03b5\u03c2/prog.dsk",
                     "prog.NEW.dsk"}),
    CaseName{});

// Of two images named, the one that lost is never opened: it does not exist,
// and still the run succeeds.
TEST_F(Zor2remap, EarlierImageOptionIsNeverOpened)
{
    put_program_disk("b.dsk");
    expect_outcome(run({"-d", "missing.dsk", "-d", "b.dsk"}),
                   patched_lines("b.dsk", "b.NEW.dsk") + "completed\n", "", 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"b.NEW.dsk", "b.dsk"}));
}

// A name is used exactly as given: "\u0101.dsk" (a with macron) is never taken
// for the "a.dsk" beside it, as a lossy code page would make it.
TEST_F(Zor2remap, NameIsNeverMappedToASimilarOne)
{
    const std::string macron = "\u0101";
    put_program_disk(macron + ".dsk");
    put_input("a.dsk", test_support::filler_image());
    expect_outcome(run({"-d", macron + ".dsk"}),
                   patched_lines(macron + ".dsk", macron + ".NEW.dsk") + "completed\n", "", 0);
    expect_patched(macron + ".NEW.dsk", zor2remap_program_disk_bytes);
    EXPECT_EQ(files(), (std::vector<std::string>{"a.dsk", macron + ".NEW.dsk", macron + ".dsk"}));
}

// Windows before version 1903 ignores the programs' manifest and passes their
// arguments through the system's code page. A name that would arrive changed
// is refused, and neither it nor the similar name is touched. Run against a
// Windows build without its manifest, with ZOR_WINDOWS_WITHOUT_MANIFEST set.
TEST_F(Zor2remap, NameOutsideTheCodePageIsRefusedWithoutTheManifest)
{
    if (!windows() || std::getenv("ZOR_WINDOWS_WITHOUT_MANIFEST") == nullptr) {
        GTEST_SKIP() << "needs a Windows build without its manifest";
    }
    const std::string macron = "\u0101";
    put_program_disk(macron + ".dsk");
    put_input("a.dsk", test_support::image_before(zor2remap_program_disk_bytes));
    expect_outcome(run({"-d", macron + ".dsk"}), "",
                   "ERROR: argument 2 holds characters outside the code page: 'a.dsk'\n", 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"a.dsk", macron + ".dsk"}));
}

TEST_F(Zor2remap, InputInAnotherDirectoryIsWrittenHereNotBesideIt)
{
    put_program_disk("images/prog.dsk");
    expect_outcome(run({"-d", "images/prog.dsk"}),
                   patched_lines("images/prog.dsk", "prog.NEW.dsk") + "completed\n", "", 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"images/", "images/prog.dsk", "prog.NEW.dsk"}));
}

// The tool expands no wildcards of its own: a pattern is an ordinary name.
TEST_F(Zor2remap, WildcardsAreNotExpanded)
{
    put_program_disk("a.dsk");
    expect_outcome(run({"*.dsk"}), "", "ERROR: illegal parameter '*.dsk'\n", 1);
    expect_outcome(run({"-d", "*.dsk"}), cli::read_failed("*.dsk", "ERROR: open error: *.dsk\n"),
                   "", 1);
    EXPECT_EQ(files(), std::vector<std::string>{"a.dsk"});
}

// A backslash separates directories on either platform. On Linux it can also
// stand in a file name, and still only what follows it names the output.
TEST_F(Zor2remap, BackslashEndsTheDirectoryPart)
{
    const std::string input = "images\\prog.dsk";
    put_program_disk(windows() ? "images/prog.dsk" : input);
    expect_outcome(run({"-d", input}), patched_lines(input, "prog.NEW.dsk") + "completed\n", "", 0);
    expect_patched("prog.NEW.dsk", zor2remap_program_disk_bytes);
}

// A path that begins with a drive letter, with or without a directory after
// it, still yields its output in the working directory.
TEST_F(Zor2remap, DriveLetterPathsWriteToTheWorkingDirectory)
{
    if (!windows()) {
        GTEST_SKIP() << "drive letters exist on Windows only";
    }
    // Wine shows the root of the Linux file system as drive Z.
    std::string absolute = "Z:" + (dir() / "images" / "prog.dsk").string();
    std::replace(absolute.begin(), absolute.end(), '/', '\\');
    put_program_disk("images/prog.dsk");
    expect_outcome(run({"-d", absolute}), patched_lines(absolute, "prog.NEW.dsk") + "completed\n",
                   "", 0);
    expect_patched("prog.NEW.dsk", zor2remap_program_disk_bytes);

    put_program_disk("game.dsk");
    expect_outcome(run({"-d", "Z:game.dsk"}),
                   patched_lines("Z:game.dsk", "game.NEW.dsk") + "completed\n", "", 0);
    expect_patched("game.NEW.dsk", zor2remap_program_disk_bytes);
}

// --- images that cannot be patched --------------------------------------------

struct BadImage {
    const char* name;
    Bytes content;
    std::string lines; // what the patcher prints after "read original file"
};

Bytes resized_image(std::size_t size)
{
    Bytes image = test_support::image_before(zor2remap_program_disk_bytes);
    image.resize(size, 0x8D);
    return image;
}

Bytes image_with_byte(std::size_t offset, unsigned char value)
{
    Bytes image = test_support::image_before(zor2remap_program_disk_bytes);
    image.at(offset) = value;
    return image;
}

class Zor2remapRefuses : public Zor2remap, public ::testing::WithParamInterface<BadImage> {};

// A bad image fails with its own line and the tool's, and nothing is written.
TEST_P(Zor2remapRefuses, ReportsTheImageAndWritesNothing)
{
    const BadImage& image = GetParam();
    put_input("Zor2Prog.dsk", image.content);
    expect_outcome(run({}),
                   "read original file: Zor2Prog.dsk\n" + image.lines
                       + "ERROR: can't patch: Zor2Prog.dsk\n",
                   "", 1);
    EXPECT_EQ(files(), std::vector<std::string>{"Zor2Prog.dsk"});
}

INSTANTIATE_TEST_SUITE_P(
    Images, Zor2remapRefuses,
    ::testing::Values(
        BadImage{
            "Empty", {}, "ERROR: read error: Zor2Prog.dsk\nERROR: can't read file: Zor2Prog.dsk\n"},
        BadImage{"OneByteShort", resized_image(143359),
                 "ERROR: file size mismatch: Zor2Prog.dsk size=143359\n"},
        BadImage{"OneByteLong", resized_image(143361),
                 "ERROR: file size mismatch: Zor2Prog.dsk size=143361\n"},
        BadImage{"AlreadyPatched", test_support::image_after(zor2remap_program_disk_bytes),
                 "modify image\nERROR: mismatch: Zor2Prog.dsk: offset=00004129 value=8B\n"},
        BadImage{"FifthByteDiffers", image_with_byte(0x05285, 0x00),
                 "modify image\nERROR: mismatch: Zor2Prog.dsk: offset=00005285 value=00\n"},
        BadImage{"LastByteDiffers", image_with_byte(0x20DB6, 0xFF),
                 "modify image\nERROR: mismatch: Zor2Prog.dsk: offset=00020DB6 value=FF\n"}),
    CaseName{});

// --- the overwrite question ---------------------------------------------------

const Bytes old_output = {'o', 'l', 'd'};

// After a yes the image replaces the old output whole; after a no the old
// output stays as it was.
const AfterAnswer replaced{"completed\n", 0,
                           test_support::image_after(zor2remap_program_disk_bytes)};
const AfterAnswer kept{"ERROR: can't patch: Zor2Prog.dsk\n", 1, old_output};

class Zor2remapAsks : public Zor2remap, public ::testing::WithParamInterface<Answer> {};

// The end of standard input counts as no and never hangs the run.
TEST_P(Zor2remapAsks, BeforeReplacingAnExistingOutput)
{
    const Answer& answer = GetParam();
    put_program_disk();
    test_support::write_file(dir() / "Zor2Prog.NEW.dsk", old_output);
    expect_outcome(run({}, cli::answering(answer.typed)),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + overwrite_question("Zor2Prog.NEW.dsk") + answer.then.last_line,
                   "", answer.then.status);
    expect_file("Zor2Prog.NEW.dsk", answer.then.output);
    EXPECT_EQ(files(), (std::vector<std::string>{"Zor2Prog.NEW.dsk", "Zor2Prog.dsk"}));
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, Zor2remapAsks,
    ::testing::Values(Answer{"UpperY", "Y\n", replaced}, Answer{"LowerY", "y\n", replaced},
                      Answer{"YInsideAWord", "maybe\n", replaced}, Answer{"UpperN", "N\n", kept},
                      Answer{"LowerN", "n\n", kept}, Answer{"BlanksThenN", "   \n\t\nN\n", kept},
                      Answer{"NoBeforeYes", "ny\n", kept}, Answer{"EndOfInput", "", kept},
                      Answer{"OnlyEnterThenEnd", "\n\n", kept},
                      Answer{"OtherLettersThenEnd", "ok\nfine\n", kept}),
    CaseName{});

} // namespace
