#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// What a finished run of a program left behind.
struct Outcome {
    std::string out;
    std::string err;
    int status = -1; // the exit status, or 128 + the signal that ended it
    bool timed_out = false;
};

struct RunOptions {
    std::string input;  // all of standard input, then its end
    std::string prompt; // when set, no input is given before this text was printed
    std::optional<std::uint64_t> file_size_limit;     // in bytes
    std::optional<std::uint64_t> address_space_limit; // in bytes
    std::optional<unsigned> umask;                    // the file mode creation mask
    std::vector<std::string> wrapper; // words put before the launcher and the program
};

// The program under test: the path in the environment variable `variable`
// when it is set, the one given by the build otherwise.
std::string program_path(const char* variable, const char* built_path);

// True when the program is a Windows one (run through a launcher such as Wine),
// whose console lines end in CR LF.
bool is_windows_program(const std::string& program);

// True when the program is a 32-bit ELF program (ARM's armhf or armel, say).
bool is_32_bit_program(const std::string& program);

// Runs `program` with `args` in the directory `cwd`, through the launcher named
// by the environment variable ZOR_LAUNCHER when that is set. A program still
// running after ZOR_TEST_TIMEOUT seconds (30 when unset), or that has closed
// its output streams but does not end, is killed: nothing waits longer.
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, const RunOptions& options = {});

} // namespace cli
