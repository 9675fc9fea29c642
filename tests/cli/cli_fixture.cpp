/*
 * Builds the expected console text of the patch tool's runs and runs the program in the fixture's
 * working directory. put_input records each input's bytes, and TearDown checks that every recorded
 * input still holds them. run flags a program that was killed for time but still returns its
 * outcome. expect_outcome compares both streams through console(), and expect_file reports a
 * difference as the hex offsets where the bytes differ.
 */
#include "cli_fixture.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace cli {

std::string patched_lines(const std::string& input, const std::string& output)
{
    return "read original file: " + input + "\nmodify image\nwrite modified file: " + output + "\n";
}

std::string overwrite_question(const std::string& output)
{
    return "already exists '" + output + "'\noverwrite ? (Y or N): ";
}

std::string read_failed(const std::string& input, const std::string& error_line)
{
    return "read original file: " + input + "\n" + error_line + "ERROR: can't read file: " + input
           + "\nERROR: can't patch: " + input + "\n";
}

std::string save_failed(const std::string& input, const std::string& output,
                        const std::string& failure)
{
    return "ERROR: " + failure + " error: " + output + "\nERROR: can't write file: " + output
           + "\nERROR: can't patch: " + input + "\n";
}

std::string without_lines_containing(const std::string& text, const std::string& marker)
{
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        // Each piece keeps its newline. When none follows, find gives npos and min clamps it to
        // the last index, so the final piece ends at text.size(): for "ab\ncd", end is 3 and then
        // 5.
        const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        const std::string line = text.substr(start, end - start);
        if (line.find(marker) == std::string::npos) {
            kept += line;
        }
        start = end;
    }
    return kept;
}

RunOptions answering(const std::string& typed)
{
    RunOptions options;
    options.input = typed;
    // The answer is typed only after this prompt text has appeared.
    options.prompt = "(Y or N): ";
    return options;
}

namespace {

// Offsets written as the patch tables write them, such as "0x04129".
std::vector<std::string> hex_offsets(const std::vector<std::size_t>& offsets)
{
    std::vector<std::string> texts;
    for (const std::size_t offset : offsets) {
        char text[32];
        // Shorter offsets are zero-padded to five uppercase digits, and longer ones keep all their
        // digits.
        std::snprintf(text, sizeof text, "0x%05zX", offset);
        texts.emplace_back(text);
    }
    return texts;
}

} // namespace

bool runs_natively()
{
    const char* launcher = std::getenv("ZOR_LAUNCHER");
    // An unset ZOR_LAUNCHER and an empty one both count as no launcher.
    return launcher == nullptr || *launcher == '\0';
}

std::optional<std::string> usable_strace()
{
    // strace may be missing, or forbidden to trace here (in some containers).
    std::string said;
    // Traces `true` with its trace discarded. 2>&1 brings strace's own complaints into the pipe so
    // they can be shown; only the exit status from pclose decides whether strace can be used.
    if (std::FILE* probe = popen("strace -qq -o /dev/null true 2>&1", "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, probe) != nullptr) {
            said += chunk;
        }
        if (pclose(probe) == 0) {
            return "strace";
        }
    }
    std::cerr << "strace cannot be used here: " << said << '\n';
    return std::nullopt;
}

CliTest::CliTest(const char* program_variable, const char* built_program)
    : program_(program_path(program_variable, built_program))
{
}

void CliTest::TearDown()
{
    for (const auto& [name, content] : inputs_) {
        // A missing input compares as an empty optional, so it fails here too.
        EXPECT_EQ(file(name), content) << "input " << name << " was changed";
    }
}

void CliTest::put_input(const std::string& name, const test_support::Bytes& content)
{
    const std::filesystem::path path = dir() / name;
    std::filesystem::create_directories(path.parent_path());
    test_support::write_file(path, content);
    // Placing the same name again replaces the content that TearDown checks.
    inputs_[name] = content;
}

Outcome CliTest::run(const std::vector<std::string>& args, const RunOptions& options) const
{
    Outcome outcome = run_program(program_, args, dir(), options);
    // The outcome is returned even after a timeout, so the caller's checks still run on whatever
    // was printed.
    EXPECT_FALSE(outcome.timed_out) << "the program did not end in time and was killed; it had "
                                       "printed on standard output:\n"
                                    << outcome.out << "\nand on standard error:\n"
                                    << outcome.err;
    return outcome;
}

std::string CliTest::console(const std::string& text) const
{
    if (!windows()) {
        return text;
    }
    std::string converted;
    for (const char c : text) {
        if (c == '\n') {
            // Only a newline gains a CR before it; a CR already in the text is left alone.
            converted += '\r';
        }
        converted += c;
    }
    return converted;
}

void CliTest::expect_file(const std::string& name, const test_support::Bytes& expected) const
{
    const auto written = file(name);
    // ASSERT leaves the function, so the offsets are never compared for a missing file.
    ASSERT_TRUE(written.has_value()) << name << " is missing or not a regular file";
    // Comparing against an empty list makes a failure print the differing offsets in the tables'
    // notation instead of whole files.
    EXPECT_EQ(hex_offsets(test_support::differing_offsets(*written, expected)),
              std::vector<std::string>{})
        << "the offsets where " << name << " (" << written->size()
        << " bytes) differs from what was expected (" << expected.size() << " bytes)";
}

void CliTest::expect_patched(const std::string& output,
                             std::span<const test_support::ImageByte> bytes) const
{
    // The expected file is built from the same bytes, with each one at its rewritten value.
    expect_file(output, test_support::image_after(bytes));
}

void CliTest::expect_outcome(const Outcome& got, const std::string& out, const std::string& err,
                             int status) const
{
    EXPECT_EQ(got.out, console(out));
    EXPECT_EQ(got.err, console(err));
    EXPECT_EQ(got.status, status);
}

} // namespace cli
