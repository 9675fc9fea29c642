// zor2remap run as a user runs it: arguments, standard input, console text,
// exit status and the files in its working directory afterwards.

#include "cli_fixture.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

using cli::Answer;
using cli::overwrite_question;
using cli::patched_lines;
using cli::RejectedLine;
using test_support::Bytes;
using test_support::ImageByte;

// The eight bytes of the program disk that the tool rewrites: four places
// where 0x8D becomes 0x8B, each followed by an 0xAF that becomes 0x8A.
const std::vector<ImageByte> program_disk_bytes = {
    {0x04129, 0x8D, 0x8B}, {0x0413E, 0xAF, 0x8A}, {0x04619, 0x8D, 0x8B}, {0x0461D, 0xAF, 0x8A},
    {0x05285, 0x8D, 0x8B}, {0x0528C, 0xAF, 0x8A}, {0x20D96, 0x8D, 0x8B}, {0x20DB6, 0xAF, 0x8A},
};

const std::string usage = "usage: zor2remap [option]\n"
                          "option: -d|--program-disk FILE      specify program disk image name\n"
                          "        -?|--help                   print usage\n";

// The lines after the output of Zor2Prog.dsk could not be opened or written.
std::string save_failed(const std::string& error)
{
    return "ERROR: " + error
           + " error: Zor2Prog.NEW.dsk\n"
             "ERROR: can't write file: Zor2Prog.NEW.dsk\nERROR: can't patch: Zor2Prog.dsk\n";
}

// `text` without its lines that hold `marker`: notes of a tool that runs or
// watches the program, not lines of the program's own.
std::string without_lines_containing(const std::string& text, const std::string& marker)
{
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        const std::string line = text.substr(start, end - start);
        if (line.find(marker) == std::string::npos) {
            kept += line;
        }
        start = end;
    }
    return kept;
}

class Zor2remap : public cli::CliTest {
  protected:
    Zor2remap() : CliTest("ZOR2REMAP_PROGRAM", ZOR2REMAP_BUILT_PROGRAM) {}

    void put_program_disk(const std::string& name = "Zor2Prog.dsk")
    {
        put_input(name, test_support::image_before(program_disk_bytes));
    }

    void expect_patched(const std::string& output)
    {
        const auto written = file(output);
        ASSERT_TRUE(written.has_value()) << output << " was not written";
        EXPECT_EQ(*written, test_support::image_after(program_disk_bytes));
        std::vector<std::size_t> expected;
        expected.reserve(program_disk_bytes.size());
        for (const ImageByte& byte : program_disk_bytes) {
            expected.push_back(byte.offset);
        }
        EXPECT_EQ(test_support::differing_offsets(test_support::image_before(program_disk_bytes),
                                                  *written),
                  expected);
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

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Zor2remapRejects,
    ::testing::Values(
        RejectedLine{"BareName", {"x.dsk"}, "", "ERROR: illegal parameter 'x.dsk'\n"},
        RejectedLine{"EmptyArgument", {""}, "", "ERROR: illegal parameter ''\n"},
        RejectedLine{"BadNameAfterGoodOption",
                     {"-d", "x.dsk", "y.dsk"},
                     "",
                     "ERROR: illegal parameter 'y.dsk'\n"},
        RejectedLine{"LoneDash", {"-"}, "", "ERROR: unknown option '-'\n"},
        RejectedLine{"DoubleDash", {"--"}, "", "ERROR: unknown option '--'\n"},
        RejectedLine{"UpperCaseD", {"-D", "x.dsk"}, "", "ERROR: unknown option '-D'\n"},
        RejectedLine{"OtherToolsOption", {"-d1", "x.dsk"}, "", "ERROR: unknown option '-d1'\n"},
        RejectedLine{"UpperCaseHelp", {"--HELP"}, "", "ERROR: unknown option '--HELP'\n"},
        RejectedLine{"EqualsForm",
                     {"--program-disk=x.dsk"},
                     "",
                     "ERROR: unknown option '--program-disk=x.dsk'\n"},
        RejectedLine{
            "AbbreviatedOption", {"--prog", "x.dsk"}, "", "ERROR: unknown option '--prog'\n"},
        RejectedLine{"ShortOptionLast", {"-d"}, "ERROR: no program disk name\n", ""},
        RejectedLine{"LongOptionLast",
                     {"-d", "a.dsk", "--program-disk"},
                     "ERROR: no program disk name\n",
                     ""},
        RejectedLine{"ShortHelp", {"-?"}, usage, ""},
        RejectedLine{"LongHelp", {"--help"}, usage, ""},
        RejectedLine{"HelpAfterOption", {"-d", "x.dsk", "--help"}, usage, ""},
        RejectedLine{"HelpBeforeBadArgument", {"--help", "bad", "-x"}, usage, ""},
        RejectedLine{
            "BadArgumentBeforeHelp", {"-x", "--help"}, "", "ERROR: unknown option '-x'\n"}),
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
    expect_patched(line.output);
    EXPECT_EQ(files(), expected_files);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Zor2remapAccepts,
    ::testing::Values(
        AcceptedLine{"NoArguments", {}, "Zor2Prog.dsk", "Zor2Prog.NEW.dsk"},
        AcceptedLine{"ShortOption", {"-d", "game.dsk"}, "game.dsk", "game.NEW.dsk"},
        AcceptedLine{
            "LastOptionWins", {"-d", "a.dsk", "--program-disk", "b.dsk"}, "b.dsk", "b.NEW.dsk"},
        AcceptedLine{"OptionWordAsName", {"-d", "--help"}, "--help", "--help.NEW"},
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
    expect_patched(macron + ".NEW.dsk");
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
    put_input("a.dsk", test_support::image_before(program_disk_bytes));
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
    expect_outcome(run({"-d", "*.dsk"}),
                   "read original file: *.dsk\nERROR: open error: *.dsk\n"
                   "ERROR: can't read file: *.dsk\nERROR: can't patch: *.dsk\n",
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
    expect_patched("prog.NEW.dsk");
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
    expect_patched("prog.NEW.dsk");

    put_program_disk("game.dsk");
    expect_outcome(run({"-d", "Z:game.dsk"}),
                   patched_lines("Z:game.dsk", "game.NEW.dsk") + "completed\n", "", 0);
    expect_patched("game.NEW.dsk");
}

// --- images that cannot be patched --------------------------------------------

struct BadImage {
    const char* name;
    Bytes content;
    std::string lines; // what the patcher prints after "read original file"
};

Bytes resized_image(std::size_t size)
{
    Bytes image = test_support::image_before(program_disk_bytes);
    image.resize(size, 0x8D);
    return image;
}

Bytes image_with_byte(std::size_t offset, unsigned char value)
{
    Bytes image = test_support::image_before(program_disk_bytes);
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
        BadImage{"AlreadyPatched", test_support::image_after(program_disk_bytes),
                 "modify image\nERROR: mismatch: Zor2Prog.dsk: offset=00004129 value=8B\n"},
        BadImage{"FifthByteDiffers", image_with_byte(0x05285, 0x00),
                 "modify image\nERROR: mismatch: Zor2Prog.dsk: offset=00005285 value=00\n"},
        BadImage{"LastByteDiffers", image_with_byte(0x20DB6, 0xFF),
                 "modify image\nERROR: mismatch: Zor2Prog.dsk: offset=00020DB6 value=FF\n"}),
    CaseName{});

TEST_F(Zor2remap, MissingImageCannotBeOpened)
{
    expect_outcome(run({"-d", "none.dsk"}),
                   "read original file: none.dsk\nERROR: open error: none.dsk\n"
                   "ERROR: can't read file: none.dsk\nERROR: can't patch: none.dsk\n",
                   "", 1);
    EXPECT_TRUE(files().empty());
}

TEST_F(Zor2remap, ImageOnAPipeIsASeekError)
{
    if (windows()) {
        GTEST_SKIP() << "a pipe cannot be named as a file on Windows";
    }
    cli::RunOptions options;
    options.input = std::string(test_support::image_size, 'x');
    expect_outcome(run({"-d", "/dev/stdin"}, options),
                   "read original file: /dev/stdin\nERROR: seek error: /dev/stdin\n"
                   "ERROR: can't read file: /dev/stdin\nERROR: can't patch: /dev/stdin\n",
                   "", 1);
    EXPECT_TRUE(files().empty());
}

// --- the overwrite question ---------------------------------------------------

class Zor2remapAsks : public Zor2remap, public ::testing::WithParamInterface<Answer> {};

// An existing output is replaced whole after a yes and kept as it was after a
// no; the end of standard input counts as no and never hangs the run.
TEST_P(Zor2remapAsks, BeforeReplacingAnExistingOutput)
{
    const Answer& answer = GetParam();
    put_program_disk();
    const Bytes old_output = {'o', 'l', 'd'};
    test_support::write_file(dir() / "Zor2Prog.NEW.dsk", old_output);
    const cli::RunOptions options = cli::answering(answer.typed);
    const std::string question =
        patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk") + overwrite_question("Zor2Prog.NEW.dsk");
    if (answer.overwrite) {
        expect_outcome(run({}, options), question + "completed\n", "", 0);
        expect_patched("Zor2Prog.NEW.dsk");
    } else {
        expect_outcome(run({}, options), question + "ERROR: can't patch: Zor2Prog.dsk\n", "", 1);
        EXPECT_EQ(file("Zor2Prog.NEW.dsk"), old_output);
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"Zor2Prog.NEW.dsk", "Zor2Prog.dsk"}));
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, Zor2remapAsks,
    ::testing::Values(Answer{"UpperY", "Y\n", true}, Answer{"LowerY", "y\n", true},
                      Answer{"YInsideAWord", "maybe\n", true}, Answer{"UpperN", "N\n", false},
                      Answer{"LowerN", "n\n", false}, Answer{"BlanksThenN", "   \n\t\nN\n", false},
                      Answer{"NoBeforeYes", "ny\n", false}, Answer{"EndOfInput", "", false},
                      Answer{"OnlyEnterThenEnd", "\n\n", false},
                      Answer{"OtherLettersThenEnd", "ok\nfine\n", false}),
    CaseName{});

TEST_F(Zor2remap, OutputNameHeldByADirectoryFailsAfterYes)
{
    put_program_disk();
    std::filesystem::create_directory(dir() / "Zor2Prog.NEW.dsk");
    expect_outcome(run({}, cli::answering("y\n")),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + overwrite_question("Zor2Prog.NEW.dsk") + save_failed("open"),
                   "", 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"Zor2Prog.NEW.dsk/", "Zor2Prog.dsk"}));
}

// --- the input is never written -----------------------------------------------

struct LinkKind {
    const char* name;
    bool symbolic;
};

class Zor2remapLinks : public Zor2remap, public ::testing::WithParamInterface<LinkKind> {};

// An output name that leads to the input itself is refused before any
// question, so not even a yes could make the tool write over its input.
TEST_P(Zor2remapLinks, OutputThatIsTheInputIsRefused)
{
    put_program_disk("images/prog.dsk");
    if (GetParam().symbolic) {
        std::filesystem::create_symlink("images/prog.dsk", dir() / "prog.NEW.dsk");
    } else {
        std::filesystem::create_hard_link(dir() / "images/prog.dsk", dir() / "prog.NEW.dsk");
    }
    cli::RunOptions options;
    options.input = "y\n";
    expect_outcome(run({"-d", "images/prog.dsk"}, options),
                   patched_lines("images/prog.dsk", "prog.NEW.dsk")
                       + "ERROR: output file is the input file: prog.NEW.dsk\n"
                         "ERROR: can't patch: images/prog.dsk\n",
                   "", 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"images/", "images/prog.dsk", "prog.NEW.dsk"}));
}

INSTANTIATE_TEST_SUITE_P(Safety, Zor2remapLinks,
                         ::testing::Values(LinkKind{"SymbolicLink", true},
                                           LinkKind{"HardLink", false}),
                         CaseName{});

// A link that leads nowhere still bears the name: the tool asks, and a no
// leaves nothing behind at the place the link points to.
TEST_F(Zor2remap, DanglingLinkAsOutputIsAskedAbout)
{
    if (windows()) {
        GTEST_SKIP() << "links are made with POSIX calls";
    }
    put_program_disk();
    std::filesystem::create_symlink("elsewhere.dsk", dir() / "Zor2Prog.NEW.dsk");
    expect_outcome(run({}, cli::answering("n\n")),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + overwrite_question("Zor2Prog.NEW.dsk")
                       + "ERROR: can't patch: Zor2Prog.dsk\n",
                   "", 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"Zor2Prog.NEW.dsk", "Zor2Prog.dsk"}));
}

// --- writing fails ------------------------------------------------------------

TEST_F(Zor2remap, FullDeviceIsAWriteErrorAndTheDeviceLinkStays)
{
    if (windows() || !std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "this system has no /dev/full";
    }
    put_program_disk();
    std::filesystem::create_symlink("/dev/full", dir() / "Zor2Prog.NEW.dsk");
    expect_outcome(run({}, cli::answering("y\n")),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + overwrite_question("Zor2Prog.NEW.dsk") + save_failed("write"),
                   "", 1);
    EXPECT_TRUE(std::filesystem::is_symlink(dir() / "Zor2Prog.NEW.dsk"));
}

// A write that stops part of the way leaves no truncated image behind.
TEST_F(Zor2remap, PartlyWrittenOutputIsRemoved)
{
    if (windows()) {
        GTEST_SKIP() << "the file size limit is a POSIX resource limit";
    }
    put_program_disk();
    cli::RunOptions options;
    options.file_size_limit = 4096;
    expect_outcome(run({}, options),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk") + save_failed("write"), "", 1);
    EXPECT_EQ(files(), std::vector<std::string>{"Zor2Prog.dsk"});
}

// A write through a symbolic link that fails removes nothing: the link stays,
// though the file it leads to was cut short by the write.
TEST_F(Zor2remap, FailedWriteThroughALinkLeavesTheLink)
{
    if (windows()) {
        GTEST_SKIP() << "the file size limit is a POSIX resource limit";
    }
    put_program_disk();
    test_support::write_file(dir() / "target.dsk", Bytes{'o', 'l', 'd'});
    std::filesystem::create_symlink("target.dsk", dir() / "Zor2Prog.NEW.dsk");
    cli::RunOptions options = cli::answering("y\n");
    options.file_size_limit = 4096;
    expect_outcome(run({}, options),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + overwrite_question("Zor2Prog.NEW.dsk") + save_failed("write"),
                   "", 1);
    EXPECT_TRUE(std::filesystem::is_symlink(dir() / "Zor2Prog.NEW.dsk"));
    EXPECT_EQ(files(),
              (std::vector<std::string>{"Zor2Prog.NEW.dsk", "Zor2Prog.dsk", "target.dsk"}));
}

// --- inputs and outputs that are not regular files ------------------------------

TEST_F(Zor2remap, DirectoryAsInputIsAnOpenError)
{
    std::filesystem::create_directory(dir() / "images.dsk");
    expect_outcome(run({"-d", "images.dsk"}),
                   "read original file: images.dsk\nERROR: open error: images.dsk\n"
                   "ERROR: can't read file: images.dsk\nERROR: can't patch: images.dsk\n",
                   "", 1);
    EXPECT_EQ(files(), std::vector<std::string>{"images.dsk/"});
}

// A FIFO that nobody writes is a pipe like any other; the program never
// waits for a writer.
TEST_F(Zor2remap, FifoAsInputIsASeekErrorWithoutWaiting)
{
    if (windows()) {
        GTEST_SKIP() << "FIFOs are made with POSIX calls";
    }
    ASSERT_EQ(mkfifo((dir() / "fifo.dsk").c_str(), 0600), 0);
    expect_outcome(run({"-d", "fifo.dsk"}),
                   "read original file: fifo.dsk\nERROR: seek error: fifo.dsk\n"
                   "ERROR: can't read file: fifo.dsk\nERROR: can't patch: fifo.dsk\n",
                   "", 1);
    EXPECT_EQ(files(), std::vector<std::string>{"fifo.dsk"});
}

// A FIFO under the output name that nobody reads cannot take the image, and
// the program does not wait for a reader.
TEST_F(Zor2remap, FifoAsOutputIsAnOpenErrorWithoutWaiting)
{
    if (windows()) {
        GTEST_SKIP() << "FIFOs are made with POSIX calls";
    }
    put_program_disk();
    ASSERT_EQ(mkfifo((dir() / "Zor2Prog.NEW.dsk").c_str(), 0600), 0);
    expect_outcome(run({}, cli::answering("y\n")),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + overwrite_question("Zor2Prog.NEW.dsk") + save_failed("open"),
                   "", 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"Zor2Prog.NEW.dsk", "Zor2Prog.dsk"}));
}

struct LargeInput {
    const char* name;
    std::uintmax_t size;
    bool only_32_bit; // on 64-bit systems the image would fit in memory
};

class Zor2remapLargeInput : public Zor2remap, public ::testing::WithParamInterface<LargeInput> {};

// An input larger than memory (a sparse file) is refused before anything is
// read: on 32-bit systems anything over 2 GiB, everywhere 4 TiB.
TEST_P(Zor2remapLargeInput, IsAMemoryError)
{
    const LargeInput& input = GetParam();
    if (input.only_32_bit && !cli::is_32_bit_program(program())) {
        GTEST_SKIP() << "only a 32-bit program lacks the memory for this file";
    }
    const std::filesystem::path huge = dir() / "huge.dsk";
    test_support::write_file(huge, Bytes{});
    std::filesystem::resize_file(huge, input.size);
    cli::RunOptions options;
    if (!address_sanitizer) {
        // So that no allocation of the whole file can succeed, however the
        // system counts memory; Wine and qemu need a few GiB to start.
        options.address_space_limit = std::uint64_t{8} << 30;
    }
    cli::Outcome outcome = run({"-d", "huge.dsk"}, options);
    // AddressSanitizer's allocator warns of every allocation it refuses.
    outcome.err = without_lines_containing(outcome.err, "AddressSanitizer failed to allocate");
    expect_outcome(outcome,
                   "read original file: huge.dsk\nERROR: memory exhausted!\n"
                   "ERROR: can't read file: huge.dsk\nERROR: can't patch: huge.dsk\n",
                   "", 1);
    EXPECT_EQ(files(), std::vector<std::string>{"huge.dsk"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, Zor2remapLargeInput,
                         ::testing::Values(LargeInput{"JustOver2GiB", (std::uintmax_t{1} << 31) + 1,
                                                      true},
                                           LargeInput{"FourTiB", std::uintmax_t{1} << 42, false}),
                         CaseName{});

// --- faults while the output is written ------------------------------------------

// Options that run the program under strace, with `injection` applied to the
// system call `call` whenever it concerns `path` (strace compares a name given
// to the call as it stands, and a file descriptor by its absolute path);
// nothing when strace cannot be used here.
std::optional<cli::RunOptions> traced(const std::string& path, const std::string& call,
                                      const std::string& injection, cli::RunOptions options)
{
    // LeakSanitizer cannot work in a traced program.
    const std::optional<std::string> strace = cli::strace_path();
    if (!strace || !cli::runs_natively() || address_sanitizer) {
        return std::nullopt;
    }
    options.wrapper = {*strace, "-qqq",
                       "-o",    "/dev/null",
                       "-P",    path,
                       "-e",    "trace=" + call,
                       "-e",    "inject=" + call + ":" + injection};
    return options;
}

TEST_F(Zor2remap, FailedCloseIsAWriteError)
{
    put_program_disk();
    const auto options = traced((std::filesystem::canonical(dir()) / "Zor2Prog.NEW.dsk").string(),
                                "close", "error=EIO", {});
    if (windows() || !options) {
        GTEST_SKIP() << "needs strace and a program that runs natively, without sanitizers";
    }
    expect_outcome(run({}, *options),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk") + save_failed("write"), "", 1);
    EXPECT_EQ(files(), std::vector<std::string>{"Zor2Prog.dsk"});
}

struct Interrupt {
    const char* name;
    int signal_number;
    const char* signal_name;
    bool replacing; // the output existed and the user agreed to replace it
};

class Zor2remapInterrupted : public Zor2remap, public ::testing::WithParamInterface<Interrupt> {};

// An interrupt that comes just as the output file is created or cut short
// waits until the image is complete; then it ends the program as it always
// does.
TEST_P(Zor2remapInterrupted, LeavesTheWholeImage)
{
    const Interrupt& interrupt = GetParam();
    put_program_disk();
    cli::RunOptions options;
    std::string out;
    if (interrupt.replacing) {
        test_support::write_file(dir() / "Zor2Prog.NEW.dsk", Bytes{'o', 'l', 'd'});
        options = cli::answering("y\n");
        // Only what was flushed for the question reaches the pipe.
        out = patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
              + overwrite_question("Zor2Prog.NEW.dsk");
    }
    const auto traced_options = traced("Zor2Prog.NEW.dsk", "openat",
                                       std::string("signal=") + interrupt.signal_name, options);
    if (windows() || !traced_options) {
        GTEST_SKIP() << "needs strace and a program that runs natively, without sanitizers";
    }
    cli::Outcome outcome = run({}, *traced_options);
    // strace notes on its own standard error how it resolved an existing name.
    outcome.err = without_lines_containing(outcome.err, traced_options->wrapper.front() + ": ");
    expect_outcome(outcome, out, "", 128 + interrupt.signal_number);
    expect_patched("Zor2Prog.NEW.dsk");
    EXPECT_EQ(files(), (std::vector<std::string>{"Zor2Prog.NEW.dsk", "Zor2Prog.dsk"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, Zor2remapInterrupted,
                         ::testing::Values(Interrupt{"CtrlC", SIGINT, "SIGINT", false},
                                           Interrupt{"Terminated", SIGTERM, "SIGTERM", false},
                                           Interrupt{"HangUp", SIGHUP, "SIGHUP", false},
                                           Interrupt{"CtrlCWhileReplacing", SIGINT, "SIGINT", true},
                                           Interrupt{"HangUpWhileReplacing", SIGHUP, "SIGHUP",
                                                     true}),
                         CaseName{});

} // namespace
