#pragma once

#include "run_program.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <vector>

namespace cli {

// True in a build with AddressSanitizer, whose allocator warns of every
// allocation it refuses and whose leak check cannot work in a traced program.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_sanitizer = true;
#else
inline constexpr bool address_sanitizer = false;
#endif
#else
inline constexpr bool address_sanitizer = false;
#endif

// The three lines of an image that was read, patched and is about to be
// written under `output`.
std::string patched_lines(const std::string& input, const std::string& output);

// The lines about an existing output and the question that follows them.
std::string overwrite_question(const std::string& output);

// The lines of an image that could not be read: `error_line` says why, and the
// tool's own line ends them.
std::string read_failed(const std::string& input, const std::string& error_line);

// The lines after the image read from `input` could not be saved under
// `output`, because its `failure` ("open" or "write") failed.
std::string save_failed(const std::string& input, const std::string& output,
                        const std::string& failure);

// `text` without its lines that hold `marker`: notes of a tool that runs or
// watches the program, not lines of the program's own.
std::string without_lines_containing(const std::string& text, const std::string& marker);

// Options that type `typed` at the overwrite question, once it was asked, so
// that a question that does not reach the screen before the program waits is
// never answered.
RunOptions answering(const std::string& typed);

// True when the program runs directly, without a launcher such as Wine or
// qemu, so that the test can trace its system calls or limit its resources.
bool runs_natively();

// The path of strace, or nothing when it is missing or cannot trace here.
std::optional<std::string> usable_strace();

// A command line that ends the run before any file is opened.
struct RejectedLine {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
};

// What follows an answer to an overwrite question: the last line the tool
// prints, its exit status, and what the output file holds afterwards.
struct AfterAnswer {
    std::string last_line;
    int status;
    test_support::Bytes output;
};

// What the user types at an overwrite question, and what follows.
struct Answer {
    const char* name;
    std::string typed;
    AfterAnswer then;
};

// One program run in a fresh working directory. Every file the test places
// there with put_input() must hold the same bytes when the test ends.
class CliTest : public ::testing::Test {
  protected:
    CliTest(const char* program_variable, const char* built_program);

    void TearDown() override;

    const std::filesystem::path& dir() const { return dir_.path(); }
    const std::string& program() const { return program_; }
    bool windows() const { return is_windows_program(program_); }

    // Places an input file, directories included, and remembers its content.
    void put_input(const std::string& name, const test_support::Bytes& content);

    Outcome run(const std::vector<std::string>& args, const RunOptions& options = {}) const;

    // The console text that the program prints for `text`: on Windows every
    // "\n" reaches the console as CR LF.
    std::string console(const std::string& text) const;

    // Compares everything a run shows a user: both streams and the exit status.
    void expect_outcome(const Outcome& got, const std::string& out, const std::string& err,
                        int status) const;

    // The file `name` holds exactly `expected`.
    void expect_file(const std::string& name, const test_support::Bytes& expected) const;

    // The file `output` holds the synthetic image of `bytes` with each of them
    // rewritten, and nothing else changed.
    void expect_patched(const std::string& output,
                        std::span<const test_support::ImageByte> bytes) const;

    // The names in the working directory afterwards, sorted.
    std::vector<std::string> files() const { return test_support::list_tree(dir()); }

    std::optional<test_support::Bytes> file(const std::string& name) const
    {
        return test_support::read_file(dir() / name);
    }

  private:
    test_support::TempDir dir_;
    std::string program_;
    std::map<std::string, test_support::Bytes> inputs_;
};

} // namespace cli
