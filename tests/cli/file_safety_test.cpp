// What the shared engine promises about files, whichever tool runs it: inputs
// it cannot read, outputs it cannot write, links, inputs too large for memory,
// writes that fail, processes killed outright and interrupts. Whatever
// happens, the input stays as it was and the output name holds either what it
// held before or the whole image. zor2remap is the program run.

#include "cli_fixture.hpp"

#include "case_name.hpp"
#include "expected_tables.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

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
};

struct ReplacedOutput {
    const char* name;
    // Puts something under the output name; it may lead to elsewhere/old.dsk,
    // which must stay as it was.
    void (*place)(const std::filesystem::path& output);
    const char* needed; // a path that the case needs on this system, if any
};

// The name of the file in which the output is written before it is renamed.
const std::string temporary = ".Zor2Prog.NEW.dsk.tmp";
const Bytes old_output{'o', 'l', 'd'};

class FileSafety : public cli::CliTest {
  protected:
    FileSafety() : CliTest("ZOR2REMAP_PROGRAM", ZOR2REMAP_BUILT_PROGRAM) {}

    void put_program_disk(const std::string& name = "Zor2Prog.dsk")
    {
        put_input(name, test_support::image_before(zor2remap_program_disk_bytes));
    }

    void expect_unreadable(const UnreadableInput& input) const;
    void expect_unwritable(const UnwritableOutput& output);
    void expect_replaced(const ReplacedOutput& output);

    // What the output name holds afterwards: nothing, or the old output.
    void expect_output_as_before(bool replacing) const
    {
        if (replacing) {
            expect_file("Zor2Prog.NEW.dsk", old_output);
        } else {
            EXPECT_FALSE(file("Zor2Prog.NEW.dsk").has_value());
        }
    }

    // Places an old output when `replacing`, and returns the options that
    // answer yes to the question about it.
    cli::RunOptions place_old_output(bool replacing) const
    {
        if (!replacing) {
            return {};
        }
        test_support::write_file(dir() / "Zor2Prog.NEW.dsk", old_output);
        return cli::answering("y\n");
    }

    // The names in the working directory afterwards, besides the input.
    static std::vector<std::string> besides_the_input(bool output, bool temporary_file)
    {
        std::vector<std::string> names;
        if (temporary_file) {
            names.push_back(temporary);
        }
        if (output) {
            names.emplace_back("Zor2Prog.NEW.dsk");
        }
        names.emplace_back("Zor2Prog.dsk");
        return names;
    }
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
    // to the system calls `call` (a name, or a pattern after '/') whenever
    // they concern `path` (strace compares a name given to the call as it
    // stands, and a file descriptor by its absolute path).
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

    // The path by which strace knows the temporary file: as the program names
    // it in a call that takes a name, or as a file descriptor.
    std::string temporary_path(bool by_descriptor) const
    {
        return by_descriptor ? (std::filesystem::canonical(dir()) / temporary).string() : temporary;
    }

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
};

class LargeInputs : public FileSafety, public ::testing::WithParamInterface<LargeInput> {};

// An input longer than any image (a sparse file) is refused from its length
// as an image of a wrong size is, before anything is read: with too little
// memory to hold it, the lines are still those of its size, in full decimal
// even above what a 32-bit program's sizes hold.
TEST_P(LargeInputs, AreRefusedFromTheirSize)
{
    const LargeInput& input = GetParam();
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
    expect_outcome(outcome,
                   "read original file: huge.dsk\nERROR: file size mismatch: huge.dsk size="
                       + std::to_string(input.size) + "\nERROR: can't patch: huge.dsk\n",
                   "", 1);
    EXPECT_EQ(files(), std::vector<std::string>{"huge.dsk"});
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, LargeInputs,
    ::testing::Values(LargeInput{"OneByteOver64MiB", (std::uintmax_t{64} << 20) + 1},
                      LargeInput{"JustOver2GiB", (std::uintmax_t{1} << 31) + 1},
                      LargeInput{"JustOver4GiB", (std::uintmax_t{1} << 32) + 5},
                      LargeInput{"FourTiB", std::uintmax_t{1} << 42}),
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

TEST_P(UnwritableOutputs, FailAfterYesAndStayAsTheyWere)
{
    expect_unwritable(GetParam());
}

// A folder under the output name is refused before anything is written.
INSTANTIATE_TEST_SUITE_P(Outputs, UnwritableOutputs,
                         ::testing::Values(UnwritableOutput{
                             "Folder",
                             [](const std::filesystem::path& output) {
                                 std::filesystem::create_directory(output);
                             },
                             "open"}),
                         CaseName{});

// --- what bears the output name is replaced, never written through ------------

// After a yes the output name is a regular file holding the image, and what
// stood there before is gone without having been written to: a link leaves
// the file it leads to as it was (put_input checks it at the end).
void FileSafety::expect_replaced(const ReplacedOutput& output)
{
    put_program_disk();
    put_input("elsewhere/old.dsk", old_output);
    const std::filesystem::path path = dir() / "Zor2Prog.NEW.dsk";
    output.place(path);
    expect_outcome(run({}, cli::answering("y\n")),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + overwrite_question("Zor2Prog.NEW.dsk") + "completed\n",
                   "", 0);
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::regular);
    expect_patched("Zor2Prog.NEW.dsk", zor2remap_program_disk_bytes);
    EXPECT_EQ(files(), (std::vector<std::string>{"Zor2Prog.NEW.dsk", "Zor2Prog.dsk", "elsewhere/",
                                                 "elsewhere/old.dsk"}));
}

class ReplacedOutputs : public FileSafety, public ::testing::WithParamInterface<ReplacedOutput> {};
class PosixReplacedOutputs : public PosixFileSafety,
                             public ::testing::WithParamInterface<ReplacedOutput> {};

TEST_P(ReplacedOutputs, GiveWayToTheImageAfterYes)
{
    expect_replaced(GetParam());
}

TEST_P(PosixReplacedOutputs, GiveWayToTheImageAfterYes)
{
    const ReplacedOutput& output = GetParam();
    if (output.needed != nullptr && !std::filesystem::exists(output.needed)) {
        GTEST_SKIP() << "this system has no " << output.needed;
    }
    expect_replaced(output);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ReplacedOutputs,
    ::testing::Values(
        // Read-only for everyone; on Windows the read-only attribute.
        ReplacedOutput{"ReadOnlyFile",
                       [](const std::filesystem::path& output) {
                           test_support::write_file(output, old_output);
                           std::filesystem::permissions(output,
                                                        std::filesystem::perms::owner_write
                                                            | std::filesystem::perms::group_write
                                                            | std::filesystem::perms::others_write,
                                                        std::filesystem::perm_options::remove);
                       },
                       nullptr},
        ReplacedOutput{"LinkToAFileElsewhere",
                       [](const std::filesystem::path& output) {
                           std::filesystem::create_symlink("elsewhere/old.dsk", output);
                       },
                       nullptr},
        ReplacedOutput{"HardLinkToAFileElsewhere",
                       [](const std::filesystem::path& output) {
                           std::filesystem::create_hard_link(
                               output.parent_path() / "elsewhere/old.dsk", output);
                       },
                       nullptr}),
    CaseName{});

INSTANTIATE_TEST_SUITE_P(
    Outputs, PosixReplacedOutputs,
    ::testing::Values(
        // A device that takes no byte: had it been written to, the save
        // would have failed.
        ReplacedOutput{"LinkToTheFullDevice",
                       [](const std::filesystem::path& output) {
                           std::filesystem::create_symlink("/dev/full", output);
                       },
                       "/dev/full"},
        // A FIFO that nobody reads is neither opened nor waited for.
        ReplacedOutput{
            "Fifo",
            [](const std::filesystem::path& output) { ASSERT_EQ(mkfifo(output.c_str(), 0600), 0); },
            nullptr},
        // A link to a folder is replaced like any other link:
        // nothing is written into the folder.
        ReplacedOutput{"LinkToAFolder",
                       [](const std::filesystem::path& output) {
                           std::filesystem::create_directory_symlink("elsewhere", output);
                       },
                       nullptr},
        // Nothing is made where the link leads.
        ReplacedOutput{"DanglingLink",
                       [](const std::filesystem::path& output) {
                           std::filesystem::create_symlink("elsewhere/new.dsk", output);
                       },
                       nullptr}),
    CaseName{});

// --- the mode, owner and group of the output ------------------------------------

// The permission bits of a name, without following a link, as "0644" and the
// like.
std::string mode_of(const std::filesystem::path& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return "none";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.st_mode & 07777U));
    return text;
}

struct CreationMask {
    const char* name;
    unsigned umask;
    const char* mode; // of a new output
};

class NewOutputModes : public PosixFileSafety,
                       public ::testing::WithParamInterface<CreationMask> {};

// A new output has the mode of any new file of the user: 0666 less the umask.
TEST_P(NewOutputModes, AreThoseOfANewFile)
{
    put_program_disk();
    cli::RunOptions options;
    options.umask = GetParam().umask;
    expect_outcome(run({}, options),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk") + "completed\n", "", 0);
    expect_patched("Zor2Prog.NEW.dsk", zor2remap_program_disk_bytes);
    EXPECT_EQ(mode_of(dir() / "Zor2Prog.NEW.dsk"), GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Outputs, NewOutputModes,
                         ::testing::Values(CreationMask{"Umask002", 0002, "0664"},
                                           CreationMask{"Umask077", 0077, "0600"}),
                         CaseName{});

struct OldOutput {
    const char* name;
    std::filesystem::perms mode;
    bool another_users; // owned by another user and group, which only root can give
};

class KeptMetadata : public FileSafety, public ::testing::WithParamInterface<OldOutput> {};

// A user and a group that the test gives the old output, other than root's.
constexpr uid_t other_user = 4321;
constexpr gid_t other_group = 8765;

// After a yes the image takes the old output's owner, group and permissions,
// as a file rewritten in place would keep them; under umask 022 a new file
// would get 0644. On Windows, the read-only attribute is kept, which Wine
// shows as a mode without write permission.
TEST_P(KeptMetadata, ByTheImageThatReplacesIt)
{
    const OldOutput& old = GetParam();
    if (old.another_users && (windows() || geteuid() != 0)) {
        GTEST_SKIP() << "needs a POSIX program run as root, to give a file to another user";
    }
    put_program_disk();
    const std::filesystem::path path = dir() / "Zor2Prog.NEW.dsk";
    test_support::write_file(path, old_output);
    if (old.another_users) {
        ASSERT_EQ(chown(path.c_str(), other_user, other_group), 0);
    }
    std::filesystem::permissions(path, old.mode);
    const std::string old_mode = mode_of(path);
    cli::RunOptions options = cli::answering("y\n");
    options.umask = 0022;
    expect_outcome(run({}, options),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + overwrite_question("Zor2Prog.NEW.dsk") + "completed\n",
                   "", 0);
    expect_patched("Zor2Prog.NEW.dsk", zor2remap_program_disk_bytes);
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    if (windows()) {
        EXPECT_EQ(status.st_mode & 0222U, 0U) << "mode " << mode_of(path);
        return;
    }
    EXPECT_EQ(mode_of(path), old_mode);
    EXPECT_EQ(status.st_uid, old.another_users ? other_user : geteuid());
    EXPECT_EQ(status.st_gid, old.another_users ? other_group : getegid());
}

INSTANTIATE_TEST_SUITE_P(Outputs, KeptMetadata,
                         ::testing::Values(OldOutput{"PrivateFileOfAnotherUser",
                                                     std::filesystem::perms::owner_read
                                                         | std::filesystem::perms::owner_write
                                                         | std::filesystem::perms::group_read,
                                                     true},
                                           OldOutput{"ReadOnlyFile",
                                                     std::filesystem::perms::owner_read
                                                         | std::filesystem::perms::group_read
                                                         | std::filesystem::perms::others_read,
                                                     false}),
                         CaseName{});

// The name of the temporary file may be taken: by a file of the user's, which
// stays as it was (put_input checks it), the next number is used instead.
TEST_F(FileSafety, TakenTemporaryNameIsLeftAlone)
{
    put_program_disk();
    put_input(temporary, Bytes{'m', 'i', 'n', 'e'});
    expect_outcome(run({}), patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk") + "completed\n", "",
                   0);
    expect_patched("Zor2Prog.NEW.dsk", zor2remap_program_disk_bytes);
    EXPECT_EQ(files(), besides_the_input(true, true));
}

// An output name of the 255 bytes a file name may have is written too, though
// the temporary name then has to be shorter than the usual one.
TEST_F(FileSafety, LongestOutputNameIsWritten)
{
    const std::string stem(247, 'x');
    put_input(stem + ".dsk", test_support::image_before(zor2remap_program_disk_bytes));
    expect_outcome(run({"-d", stem + ".dsk"}),
                   patched_lines(stem + ".dsk", stem + ".NEW.dsk") + "completed\n", "", 0);
    expect_patched(stem + ".NEW.dsk", zor2remap_program_disk_bytes);
    EXPECT_EQ(files(), (std::vector<std::string>{stem + ".NEW.dsk", stem + ".dsk"}));
}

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

// --- saving fails part of the way ------------------------------------------------

class LimitedWrites : public PosixFileSafety, public ::testing::WithParamInterface<bool> {};

// A write that stops part of the way (at the file-size limit) removes the
// temporary file and leaves the output name as it was, a new output or a
// replacement alike.
TEST_P(LimitedWrites, LeaveTheOutputNameAsItWas)
{
    const bool replacing = GetParam();
    put_program_disk();
    cli::RunOptions options = place_old_output(replacing);
    options.file_size_limit = 4096;
    expect_outcome(run({}, options),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + (replacing ? overwrite_question("Zor2Prog.NEW.dsk") : "")
                       + save_failed("Zor2Prog.dsk", "Zor2Prog.NEW.dsk", "write"),
                   "", 1);
    expect_output_as_before(replacing);
    EXPECT_EQ(files(), besides_the_input(replacing, false));
}

INSTANTIATE_TEST_SUITE_P(Outputs, LimitedWrites, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& replacing) {
                             return replacing.param ? "Replacing" : "New";
                         });

// A failed write leaves a symbolic link under the output name as it was, and
// the file it leads to untouched (put_input checks it).
TEST_F(PosixFileSafety, FailedWriteLeavesALinkAndWhatItLeadsTo)
{
    put_program_disk();
    put_input("target.dsk", old_output);
    std::filesystem::create_symlink("target.dsk", dir() / "Zor2Prog.NEW.dsk");
    cli::RunOptions options = cli::answering("y\n");
    options.file_size_limit = 4096;
    expect_outcome(run({}, options),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + overwrite_question("Zor2Prog.NEW.dsk")
                       + save_failed("Zor2Prog.dsk", "Zor2Prog.NEW.dsk", "write"),
                   "", 1);
    EXPECT_EQ(std::filesystem::read_symlink(dir() / "Zor2Prog.NEW.dsk"), "target.dsk");
    EXPECT_EQ(files(),
              (std::vector<std::string>{"Zor2Prog.NEW.dsk", "Zor2Prog.dsk", "target.dsk"}));
}

struct FailingCall {
    const char* name;
    const char* call;    // the system calls that fail, as strace names them
    bool by_descriptor;  // the call concerns the temporary file by descriptor
    const char* error;   // the error the call reports
    const char* failure; // the step of saving that fails: "open" or "write"
    bool replacing;      // an old output exists, and the user agrees to replace it
};

class FailingCalls : public TracedFileSafety, public ::testing::WithParamInterface<FailingCall> {};

// Each call of the save that fails is reported with the output name, never
// the temporary one; the temporary file is gone afterwards and the output
// name holds what it held before. Running as root, the tests cannot make a
// folder that refuses a new file, so strace makes the call fail.
TEST_P(FailingCalls, LeaveTheOutputNameAsItWas)
{
    const FailingCall& failing = GetParam();
    put_program_disk();
    const cli::RunOptions options =
        traced(temporary_path(failing.by_descriptor), failing.call,
               std::string("error=") + failing.error, place_old_output(failing.replacing));
    expect_outcome(run({}, options),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + (failing.replacing ? overwrite_question("Zor2Prog.NEW.dsk") : "")
                       + save_failed("Zor2Prog.dsk", "Zor2Prog.NEW.dsk", failing.failure),
                   "", 1);
    expect_output_as_before(failing.replacing);
    EXPECT_EQ(files(), besides_the_input(failing.replacing, false));
}

// "/^rename" stands for rename, renameat and renameat2, whichever the C library
// calls.
INSTANTIATE_TEST_SUITE_P(
    Calls, FailingCalls,
    ::testing::Values(
        FailingCall{"CreateRefused", "openat", false, "EACCES", "open", false},
        FailingCall{"CreateRefusedWhileReplacing", "openat", false, "EACCES", "open", true},
        FailingCall{"NoSpaceLeftWhileReplacing", "write", true, "ENOSPC", "write", true},
        FailingCall{"FailedClose", "close", true, "EIO", "write", false},
        FailingCall{"FailedCloseWhileReplacing", "close", true, "EIO", "write", true},
        FailingCall{"RenameRefused", "/^rename", false, "EACCES", "open", false},
        FailingCall{"RenameRefusedWhileReplacing", "/^rename", false, "EACCES", "open", true}),
    CaseName{});

struct RefusedMetadata {
    const char* name;
    const char* call;      // the calls refused, as strace names them
    const char* injection; // which of them fail, and how
    bool owner_kept;
    bool group_kept;
    const char* mode;
};

class RefusedMetadataCalls : public TracedFileSafety,
                             public ::testing::WithParamInterface<RefusedMetadata> {};

// Where the owner cannot be given, the group alone is; where neither, the
// file stays the user's own; where the mode cannot be given, the file keeps
// that of a new file. The image is saved all the same, with the same lines.
TEST_P(RefusedMetadataCalls, LeaveTheRestOfTheSaveAsItIs)
{
    const RefusedMetadata& refused = GetParam();
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give a file to another user";
    }
    put_program_disk();
    const std::filesystem::path path = dir() / "Zor2Prog.NEW.dsk";
    test_support::write_file(path, old_output);
    ASSERT_EQ(chown(path.c_str(), other_user, other_group), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    cli::RunOptions options =
        traced(temporary_path(true), refused.call, refused.injection, cli::answering("y\n"));
    options.umask = 0022;
    expect_outcome(run({}, options),
                   patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                       + overwrite_question("Zor2Prog.NEW.dsk") + "completed\n",
                   "", 0);
    expect_patched("Zor2Prog.NEW.dsk", zor2remap_program_disk_bytes);
    EXPECT_EQ(files(), besides_the_input(true, false));
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_EQ(mode_of(path), refused.mode);
    EXPECT_EQ(status.st_uid, refused.owner_kept ? other_user : geteuid());
    EXPECT_EQ(status.st_gid, refused.group_kept ? other_group : getegid());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RefusedMetadataCalls,
    ::testing::Values(
        RefusedMetadata{"OwnerRefused", "fchown", "error=EPERM:when=1", false, true, "0640"},
        RefusedMetadata{"OwnerAndGroupRefused", "fchown", "error=EPERM", false, false, "0640"},
        RefusedMetadata{"ModeRefused", "fchmod", "error=EPERM", true, true, "0644"}),
    CaseName{});

// --- killed outright --------------------------------------------------------------

struct Kill {
    const char* name;
    const char* call;   // the system calls at which the program is killed
    bool by_descriptor; // the call concerns the temporary file by descriptor
    bool replacing;     // an old output exists, and the user agrees to replace it
};

class KilledOutright : public TracedFileSafety, public ::testing::WithParamInterface<Kill> {};

// A process killed outright at any step of the save leaves the output name
// absent or as it was, never partial; only the temporary file stays behind.
TEST_P(KilledOutright, LeavesNothingPartialUnderTheOutputName)
{
    const Kill& kill = GetParam();
    put_program_disk();
    const cli::RunOptions options = traced(temporary_path(kill.by_descriptor), kill.call,
                                           "signal=SIGKILL", place_old_output(kill.replacing));
    // Only what was flushed for the question reaches the pipe.
    expect_outcome(run({}, options),
                   kill.replacing ? patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk")
                                        + overwrite_question("Zor2Prog.NEW.dsk")
                                  : "",
                   "", 128 + SIGKILL);
    expect_output_as_before(kill.replacing);
    EXPECT_EQ(files(), besides_the_input(kill.replacing, true));
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledOutright,
                         ::testing::Values(Kill{"AtTheWrite", "write", true, false},
                                           Kill{"AtTheWriteWhileReplacing", "write", true, true},
                                           Kill{"AtTheClose", "close", true, false},
                                           Kill{"AtTheCloseWhileReplacing", "close", true, true},
                                           Kill{"AtTheRename", "/^rename", false, false},
                                           Kill{"AtTheRenameWhileReplacing", "/^rename", false,
                                                true}),
                         CaseName{});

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

// An interrupt that comes just as the temporary file is created waits until
// the image has been renamed into place; then it ends the program as it
// always does.
TEST_P(Interrupted, LeavesTheWholeImage)
{
    const Interrupt& interrupt = GetParam();
    put_program_disk();
    const cli::RunOptions options = place_old_output(interrupt.replacing);
    cli::Outcome outcome = run({}, traced(temporary_path(false), "openat",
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
