// What the shared engine promises about files, whichever tool runs it: inputs
// it cannot read, outputs it cannot write, links, inputs too large for memory,
// writes that fail and interrupts. Whatever happens, the input stays as it
// was and no partial image is left behind. zor2remap is the program run.

#include "cli_fixture.hpp"

#include "case_name.hpp"
#include "expected_tables.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using cli::overwrite_question;
using cli::patched_lines;
using cli::save_failed;
using test_support::Bytes;
using test_support::zor2remap_program_disk_bytes;

struct UnreadableInput {
    const char* name;
    std::string image; // the name given to the program
    // Makes what `path`, the image in the working directory, stands for.
    void (*place)(const std::filesystem::path& path, cli::RunOptions& options);
    std::string error_line; // why the image could not be read
};

struct UnwritableOutput {
    const char* name;
    // Puts something that cannot take the image under the output name.
    void (*place)(const std::filesystem::path& output);
    const char* failure; // the step of saving that fails: "open" or "write"
    const char* needed;  // a path that the case needs on this system, if any
};

class FileSafety : public cli::CliTest {
  protected:
    FileSafety() : CliTest("ZOR2REMAP_PROGRAM", ZOR2REMAP_BUILT_PROGRAM) {}

    void put_program_disk(const std::string& name = "Zor2Prog.dsk")
    {
        put_input(name, test_support::image_before(zor2remap_program_disk_bytes));
    }

    void expect_unreadable(const UnreadableInput& input) const;
    void expect_unwritable(const UnwritableOutput& output);
};

// Cases that make FIFOs, dangling links or links to devices, or that limit the
// program's resources: none of these reaches a Windows program as it does a
// POSIX one.
class PosixFileSafety : public FileSafety {
  protected:
    void SetUp() override
    {
        if (windows()) {
            GTEST_SKIP() << "needs a POSIX program: FIFOs, devices, dangling links and resource "
                            "limits";
        }
    }
};

// Cases that make a system call of the program fail, or interrupt it, with
// strace.
class TracedFileSafety : public PosixFileSafety {
  protected:
    void SetUp() override
    {
        PosixFileSafety::SetUp();
        if (IsSkipped()) {
            return;
        }
        // LeakSanitizer cannot work in a traced program.
        if (cli::runs_natively() && !cli::address_sanitizer) {
            strace_ = cli::usable_strace();
        }
        if (!strace_) {
            GTEST_SKIP() << "needs strace and a program that runs natively, without sanitizers";
        }
    }

    // `options` that run the program under strace, with `injection` applied
    // to the system call `call` whenever it concerns `path` (strace compares a
    // name given to the call as it stands, and a file descriptor by its
    // absolute path).
    cli::RunOptions traced(const std::string& path, const std::string& call,
                           const std::string& injection, cli::RunOptions options = {}) const
    {
        options.wrapper = {*strace_, "-qqq",
                           "-o",     "/dev/null",
                           "-P",     path,
                           "-e",     "trace=" + call,
                           "-e",     "inject=" + call + ":" + injection};
        return options;
    }

    const std::string& strace() const { return *strace_; }

  private:
    std::optional<std::string> strace_;
};

// --- inputs that cannot be read -----------------------------------------------

// Nothing is written and nothing is waited for: the run ends at once with
// the error line, the engine's line and the tool's.
void FileSafety::expect_unreadable(const UnreadableInput& input) const
{
    cli::RunOptions options;
    input.place(dir() / input.image, options);
    const std::vector<std::string> before = files();
    expect_outcome(run({"-d", input.image}, options),
                   cli::read_failed(input.image, input.error_line), "", 1);
    EXPECT_EQ(files(), before);
}

class UnreadableInputs : public FileSafety,
                         public ::testing::WithParamInterface<UnreadableInput> {};
class PosixUnreadableInputs : public PosixFileSafety,
                              public ::testing::WithParamInterface<UnreadableInput> {};

TEST_P(UnreadableInputs, AreReportedAndNothingIsWritten)
{
    expect_unreadable(GetParam());
}

TEST_P(PosixUnreadableInputs, AreReportedAndNothingIsWritten)
{
    expect_unreadable(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, UnreadableInputs,
    ::testing::Values(UnreadableInput{"MissingFile", "none.dsk",
                                      [](const std::filesystem::path&, cli::RunOptions&) {},
                                      "ERROR: open error: none.dsk\n"},
                      UnreadableInput{"Folder", "images.dsk",
                                      [](const std::filesystem::path& path, cli::RunOptions&) {
                                          std::filesystem::create_directory(path);
                                      },
                                      "ERROR: open error: images.dsk\n"}),
    CaseName{});

INSTANTIATE_TEST_SUITE_P(
    Inputs, PosixUnreadableInputs,
    ::testing::Values(
        // A whole image's worth of bytes on standard input, which cannot seek.
        UnreadableInput{"Pipe", "/dev/stdin",
                        [](const std::filesystem::path&, cli::RunOptions& options) {
                            options.input = std::string(test_support::image_size, 'x');
                        },
                        "ERROR: seek error: /dev/stdin\n"},
        // A FIFO that nobody writes is a pipe like any other.
        UnreadableInput{"Fifo", "fifo.dsk",
                        [](const std::filesystem::path& path, cli::RunOptions&) {
                            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                        },
                        "ERROR: seek error: fifo.dsk\n"}),
    CaseName{});

struct LargeInput {
    const char* name;
    std::uintmax_t size;
    bool only_32_bit; // on 64-bit systems the image would fit in memory
};

class LargeInputs : public FileSafety, public ::testing::WithParamInterface<LargeInput> {};

// An input larger than memory (a sparse file) is refused before anything is
// read: on 32-bit systems anything over 2 GiB, everywhere 4 TiB.
TEST_P(LargeInputs, AreAMemoryError)
{
    const LargeInput& input = GetParam();
    if (input.only_32_bit && !cli::is_32_bit_program(program())) {
        GTEST_SKIP() << "only a 32-bit program lacks the memory for this file";
    }
    const std::filesystem::path huge = dir() / "huge.dsk";
    test_support::write_file(huge, Bytes{});
    std::filesystem::resize_file(huge, input.size);
    cli::RunOptions options;
    if (!cli::address_sanitizer) {
        // So that no allocation of the whole file can succeed, however the
        // system counts memory; Wine and qemu need a few GiB to start.
        options.address_space_limit = std::uint64_t{8} << 30;
    }
    cli::Outcome outcome = run({"-d", "huge.dsk"}, options);
    outcome.err = cli::without_lines_containing(outcome.err, "AddressSanitizer failed to allocate");
    expect_outcome(outcome, cli::read_failed("huge.dsk", "ERROR: memory exhausted!\n"), "", 1);
    EXPECT_EQ(files(), std::vector<std::string>{"huge.dsk"});
}

INSTANTIATE_TEST_SUITE_P(Inputs, LargeInputs,
                         ::testing::Values(LargeInput{"JustOver2GiB", (std::uintmax_t{1} << 31) + 1,
                                                      true},
                                           LargeInput{"FourTiB", std::uintmax_t{1} << 42, false}),
                         CaseName{});

// --- outputs that cannot be written -------------------------------------------

// After a yes to the question the save fails, and what stood under the output
// name stands there still, of the same kind. Nothing is waited for.
void FileSafety::expect_unwritable(const UnwritableOutput& output)
{
    put_program_disk();
    const std::filesystem::path path = dir() / "Zor2Prog.NEW.dsk";
    output.place(path);
    const std::filesystem::file_type kind = std::filesystem::symlink_status(path).type();
    const std::vector<std::string> before = files();
    expect_outcome(run({}, cli::answering("y\n")),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + overwrite_question("Zor2Prog.NEW.dsk")
                       + save_failed("Zor2Prog.dsk", "Zor2Prog.NEW.dsk", output.failure),
                   "", 1);
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), kind);
    EXPECT_EQ(files(), before);
}

class UnwritableOutputs : public FileSafety,
                          public ::testing::WithParamInterface<UnwritableOutput> {};
class PosixUnwritableOutputs : public PosixFileSafety,
                               public ::testing::WithParamInterface<UnwritableOutput> {};

TEST_P(UnwritableOutputs, FailAfterYesAndStayAsTheyWere)
{
    expect_unwritable(GetParam());
}

TEST_P(PosixUnwritableOutputs, FailAfterYesAndStayAsTheyWere)
{
    const UnwritableOutput& output = GetParam();
    if (output.needed != nullptr && !std::filesystem::exists(output.needed)) {
        GTEST_SKIP() << "this system has no " << output.needed;
    }
    expect_unwritable(output);
}

INSTANTIATE_TEST_SUITE_P(Outputs, UnwritableOutputs,
                         ::testing::Values(UnwritableOutput{
                             "Folder",
                             [](const std::filesystem::path& output) {
                                 std::filesystem::create_directory(output);
                             },
                             "open", nullptr}),
                         CaseName{});

INSTANTIATE_TEST_SUITE_P(Outputs, PosixUnwritableOutputs,
                         ::testing::Values(
                             // A device that takes no byte, reached through a link made here.
                             UnwritableOutput{"FullDeviceLink",
                                              [](const std::filesystem::path& output) {
                                                  std::filesystem::create_symlink("/dev/full",
                                                                                  output);
                                              },
                                              "write", "/dev/full"},
                             // A FIFO that nobody reads cannot take the image.
                             UnwritableOutput{"Fifo",
                                              [](const std::filesystem::path& output) {
                                                  ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
                                              },
                                              "open", nullptr}),
                         CaseName{});

// --- the input is never written -----------------------------------------------

struct LinkToTheInput {
    const char* name;
    // Makes prog.NEW.dsk in `dir` a link to images/prog.dsk there.
    void (*make)(const std::filesystem::path& dir);
};

class LinksToTheInput : public FileSafety, public ::testing::WithParamInterface<LinkToTheInput> {};

// An output name that leads to the input itself is refused before any
// question, so not even a yes could make the tool write over its input.
TEST_P(LinksToTheInput, AreRefusedAsTheOutput)
{
    put_program_disk("images/prog.dsk");
    GetParam().make(dir());
    cli::RunOptions options;
    options.input = "y\n";
    expect_outcome(run({"-d", "images/prog.dsk"}, options),
                   patched_lines("images/prog.dsk", "prog.NEW.dsk")
                       + "ERROR: output file is the input file: prog.NEW.dsk\n"
                         "ERROR: can't patch: images/prog.dsk\n",
                   "", 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"images/", "images/prog.dsk", "prog.NEW.dsk"}));
}

INSTANTIATE_TEST_SUITE_P(Links, LinksToTheInput,
                         ::testing::Values(LinkToTheInput{"SymbolicLink",
                                                          [](const std::filesystem::path& dir) {
                                                              std::filesystem::create_symlink(
                                                                  "images/prog.dsk",
                                                                  dir / "prog.NEW.dsk");
                                                          }},
                                           LinkToTheInput{"HardLink",
                                                          [](const std::filesystem::path& dir) {
                                                              std::filesystem::create_hard_link(
                                                                  dir / "images/prog.dsk",
                                                                  dir / "prog.NEW.dsk");
                                                          }}),
                         CaseName{});

// A link that leads nowhere still bears the name: the tool asks, and a no
// leaves nothing behind at the place the link points to.
TEST_F(PosixFileSafety, DanglingLinkAsOutputIsAskedAbout)
{
    put_program_disk();
    std::filesystem::create_symlink("elsewhere.dsk", dir() / "Zor2Prog.NEW.dsk");
    expect_outcome(run({}, cli::answering("n\n")),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + overwrite_question("Zor2Prog.NEW.dsk")
                       + "ERROR: can't patch: Zor2Prog.dsk\n",
                   "", 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"Zor2Prog.NEW.dsk", "Zor2Prog.dsk"}));
}

// --- writing stops part of the way ----------------------------------------------

// A write that stops part of the way (at the file size limit) leaves no
// truncated image behind.
TEST_F(PosixFileSafety, PartlyWrittenOutputIsRemoved)
{
    put_program_disk();
    cli::RunOptions options;
    options.file_size_limit = 4096;
    expect_outcome(run({}, options),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + save_failed("Zor2Prog.dsk", "Zor2Prog.NEW.dsk", "write"),
                   "", 1);
    EXPECT_EQ(files(), std::vector<std::string>{"Zor2Prog.dsk"});
}

// A write through a symbolic link that fails removes nothing: the link stays,
// though the file it leads to was cut short by the write.
TEST_F(PosixFileSafety, FailedWriteThroughALinkLeavesTheLink)
{
    put_program_disk();
    test_support::write_file(dir() / "target.dsk", Bytes{'o', 'l', 'd'});
    std::filesystem::create_symlink("target.dsk", dir() / "Zor2Prog.NEW.dsk");
    cli::RunOptions options = cli::answering("y\n");
    options.file_size_limit = 4096;
    expect_outcome(run({}, options),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + overwrite_question("Zor2Prog.NEW.dsk")
                       + save_failed("Zor2Prog.dsk", "Zor2Prog.NEW.dsk", "write"),
                   "", 1);
    EXPECT_TRUE(std::filesystem::is_symlink(dir() / "Zor2Prog.NEW.dsk"));
    EXPECT_EQ(files(),
              (std::vector<std::string>{"Zor2Prog.NEW.dsk", "Zor2Prog.dsk", "target.dsk"}));
}

TEST_F(TracedFileSafety, FailedCloseIsAWriteError)
{
    put_program_disk();
    const cli::RunOptions options = traced(
        (std::filesystem::canonical(dir()) / "Zor2Prog.NEW.dsk").string(), "close", "error=EIO");
    expect_outcome(run({}, options),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + save_failed("Zor2Prog.dsk", "Zor2Prog.NEW.dsk", "write"),
                   "", 1);
    EXPECT_EQ(files(), std::vector<std::string>{"Zor2Prog.dsk"});
}

// --- interrupts -----------------------------------------------------------------

struct Interrupt {
    const char* name;
    int signal_number;
    const char* signal_name;
    bool replacing;  // the output exists, and the user agrees to replace it
    std::string out; // what reaches standard output before the signal ends the run
};

// Only what was flushed for the question reaches the pipe.
const std::string asked =
    patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk") + overwrite_question("Zor2Prog.NEW.dsk");

class Interrupted : public TracedFileSafety, public ::testing::WithParamInterface<Interrupt> {};

// An interrupt that comes just as the output file is created or cut short
// waits until the image is complete; then it ends the program as it always
// does.
TEST_P(Interrupted, LeavesTheWholeImage)
{
    const Interrupt& interrupt = GetParam();
    put_program_disk();
    cli::RunOptions options;
    if (interrupt.replacing) {
        test_support::write_file(dir() / "Zor2Prog.NEW.dsk", Bytes{'o', 'l', 'd'});
        options = cli::answering("y\n");
    }
    cli::Outcome outcome = run({}, traced("Zor2Prog.NEW.dsk", "openat",
                                          std::string("signal=") + interrupt.signal_name, options));
    // strace notes on its own standard error how it resolved an existing name.
    outcome.err = cli::without_lines_containing(outcome.err, strace() + ": ");
    expect_outcome(outcome, interrupt.out, "", 128 + interrupt.signal_number);
    expect_patched("Zor2Prog.NEW.dsk", zor2remap_program_disk_bytes);
    EXPECT_EQ(files(), (std::vector<std::string>{"Zor2Prog.NEW.dsk", "Zor2Prog.dsk"}));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    ::testing::Values(Interrupt{"CtrlC", SIGINT, "SIGINT", false, ""},
                      Interrupt{"Terminated", SIGTERM, "SIGTERM", false, ""},
                      Interrupt{"HangUp", SIGHUP, "SIGHUP", false, ""},
                      Interrupt{"CtrlCWhileReplacing", SIGINT, "SIGINT", true, asked},
                      Interrupt{"HangUpWhileReplacing", SIGHUP, "SIGHUP", true, asked}),
    CaseName{});

} // namespace
