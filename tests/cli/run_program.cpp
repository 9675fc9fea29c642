/*
 * Runs a program as a child process with piped standard streams, a time limit and optional
 * resource limits, then reports its output and exit status. run_program builds the argument list
 * from the wrapper words, the ZOR_LAUNCHER words and the program, makes three close-on-exec pipes
 * and forks. The child redirects the pipes onto its standard streams and execs. The parent lets
 * exchange feed input and drain both output pipes until they close or the deadline passes.
 * wait_for_end then reaps the child against that same deadline.
 */
#include "run_program.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cli {

namespace {

// Splits with stream extraction, so runs of blanks and leading or trailing blanks give no empty
// words. "wine  -x " gives {"wine", "-x"}, and a blank or unset launcher adds nothing. No quoting
// is honoured.
std::vector<std::string> split_words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// Order is wrapper, launcher words, program, args. Wrapper {"env"}, launcher "qemu-arm", program p
// and args {"-d1"} give env qemu-arm p -d1.
std::vector<std::string> command_words(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::string>& wrapper)
{
    const char* launcher = std::getenv("ZOR_LAUNCHER");
    std::vector<std::string> words = wrapper;
    const std::vector<std::string> launcher_words =
        split_words(launcher != nullptr ? launcher : "");
    words.insert(words.end(), launcher_words.begin(), launcher_words.end());
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

std::chrono::seconds run_time_limit()
{
    const char* text = std::getenv("ZOR_TEST_TIMEOUT");
    // atoi gives 0 for text that holds no number, which puts the deadline at the start, so the
    // child is killed at the first round of exchange.
    return std::chrono::seconds(text != nullptr ? std::atoi(text) : 30);
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
};

Pipe make_pipe()
{
    int ends[2];
    // Close-on-exec keeps all six ends out of the exec'd program. dup2 clears the flag on its
    // copies, so only descriptors 0, 1 and 2 survive. A leftover write end of an output pipe in
    // the child would keep the parent from ever seeing end of file.
    if (pipe(ends) != 0 || fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0
        || fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    return {ends[0], ends[1]};
}

// Runs only in the forked child and never returns: 126 when the directory change or a redirection
// fails, 127 when exec fails.
[[noreturn]] void start_child(char* const* argv, const std::filesystem::path& cwd,
                              const RunOptions& options, const Pipe& in, const Pipe& out,
                              const Pipe& err)
{
    if (chdir(cwd.c_str()) != 0 || dup2(in.read_end, 0) < 0 || dup2(out.write_end, 1) < 0
        || dup2(err.write_end, 2) < 0) {
        _exit(126);
    }
    // The program starts with every signal as a shell would give it.
    for (const int signal_number : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) {
        // Ignored signals stay ignored across exec, and run_program ignores SIGPIPE before
        // forking. Without this reset the program would get write errors where it should be ended
        // by the signal.
        std::signal(signal_number, SIG_DFL);
    }
    if (options.file_size_limit) {
        const auto size = static_cast<rlim_t>(*options.file_size_limit);
        // Soft and hard limits are equal, so the program cannot raise them. Writing past the size
        // raises SIGXFSZ, which after the reset above ends the program with status 128 plus that
        // signal.
        const rlimit limit{size, size};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.umask) {
        ::umask(static_cast<mode_t>(*options.umask));
    }
    if (options.address_space_limit) {
        const auto size = static_cast<rlim_t>(*options.address_space_limit);
        const rlimit limit{size, size};
        setrlimit(RLIMIT_AS, &limit);
    }
    // execvp searches PATH when argv[0] has no slash; argv[0] is the first wrapper or launcher
    // word when there is one.
    execvp(argv[0], argv);
    _exit(127);
}

// Feeds standard input, once the prompt has appeared on standard output, and
// collects both output streams until the child has closed them, or until the
// time limit, when the child is killed.
bool exchange(pid_t child, const RunOptions& options, int in_fd, int out_fd, int err_fd,
              std::chrono::steady_clock::time_point deadline, Outcome& outcome)
{
    const std::string& input = options.input;
    std::size_t written = 0;
    // An empty prompt counts as seen from the start.
    bool prompted = options.prompt.empty();
    while (out_fd >= 0 || err_fd >= 0) {
        // The whole collected output is searched each round, so a prompt split across two reads is
        // found once both halves have arrived.
        prompted = prompted || outcome.out.find(options.prompt) != std::string::npos;
        // Closing standard input once all of it is written gives the program its end of input;
        // with empty input this happens in the first prompted round.
        if (prompted && in_fd >= 0 && written == input.size()) {
            close(in_fd);
            in_fd = -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(child, SIGKILL);
            break;
        }
        pollfd fds[3] = {
            {prompted ? in_fd : -1, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            throw std::runtime_error("poll failed");
        }
        // A hung-up reader also sets revents; the write then fails, since SIGPIPE is ignored here,
        // and standard input is closed.
        if (fds[0].revents != 0) {
            const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n < 0) {
                close(in_fd);
                in_fd = -1;
            }
            written += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        int* readers[2] = {&out_fd, &err_fd};
        std::string* sinks[2] = {&outcome.out, &outcome.err};
        for (int i = 0; i < 2; ++i) {
            if (fds[i + 1].revents == 0) {
                continue;
            }
            char chunk[4096];
            // A read of 0 (end of file or hang-up) or an error closes that stream; the loop ends
            // when both output streams are closed.
            const ssize_t n = read(*readers[i], chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                close(*readers[i]);
                *readers[i] = -1;
            }
        }
    }
    for (int fd : {in_fd, out_fd, err_fd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    // False only when the deadline break left a stream open.
    return out_fd < 0 && err_fd < 0;
}

// The status of the child once it has ended; one that has not ended by the
// deadline is killed first.
int wait_for_end(pid_t child, std::chrono::steady_clock::time_point deadline, bool& killed)
{
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        // Any other waitpid error returns the status as it stands, 0 unless set.
        if (ended == child || (ended < 0 && errno != EINTR)) {
            return status;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        // Polls each millisecond instead of blocking, so the deadline can still be kept.
        usleep(1000);
    }
    killed = true;
    kill(child, SIGKILL);
    // After SIGKILL the blocking wait ends; it is only retried on EINTR.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

std::string program_path(const char* variable, const char* built_path)
{
    const char* path = std::getenv(variable);
    // An empty value counts as unset.
    return path != nullptr && *path != '\0' ? path : built_path;
}

bool is_windows_program(const std::string& program)
{
    // Needs more than four characters, so ".exe" alone is not a match; the comparison is case
    // sensitive.
    return program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
}

bool is_32_bit_program(const std::string& program)
{
    // Checks the ELF magic and the class byte, where 1 means 32-bit. A missing file or one under
    // five bytes fails the read and gives false.
    std::ifstream file(program, std::ios::binary);
    char header[5] = {};
    file.read(header, sizeof header);
    return file
           && std::string_view(header, 4)
                  == "\x7f"
                     "ELF"
           && header[4] == 1;
}

Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, const RunOptions& options)
{
    // Ignored in the calling process, so writing to a child that closed its input gives an error
    // instead of ending the whole run.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> words = command_words(program, args, options.wrapper);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& word : words) {
        // execvp takes non-const pointers; words outlives the fork, and the child gets its own
        // copy.
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    const Pipe in = make_pipe();
    const Pipe out = make_pipe();
    const Pipe err = make_pipe();
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        start_child(argv.data(), cwd, options, in, out, err);
    }
    // The parent drops the ends it does not use, so the output pipes reach end of file once the
    // child closes its copies.
    close(in.read_end);
    close(out.write_end);
    close(err.write_end);

    // One deadline is shared by exchange and wait_for_end, so the whole run is bounded by a single
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + run_time_limit();
    Outcome outcome;
    outcome.timed_out =
        !exchange(child, options, in.write_end, out.read_end, err.read_end, deadline, outcome);
    bool killed = false;
    const int status = wait_for_end(child, deadline, killed);
    outcome.timed_out = outcome.timed_out || killed;
    // A child ended by SIGKILL (9) reports 137.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

} // namespace cli
