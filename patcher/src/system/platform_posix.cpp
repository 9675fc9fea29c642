#include "platform.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens without waiting for the other end of a FIFO, then lets reads and
// writes wait as usual; directories are refused.
std::FILE* open_stream(const char* path, int flags, const char* mode)
{
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status {};
    const int status_flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode) || status_flags < 0
        || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

sigset_t signals_before_hold;
struct sigaction file_size_action_before;

} // namespace

const char* path_after_drive(const char* path)
{
    return path;
}

bool argument_arrived_intact(int /*index*/)
{
    return true;
}

bool path_exists(const char* path)
{
    struct stat status {};
    return lstat(path, &status) == 0;
}

bool same_file(const char* first, const char* second)
{
    struct stat a {};
    struct stat b {};
    return stat(first, &a) == 0 && stat(second, &b) == 0 && a.st_dev == b.st_dev
           && a.st_ino == b.st_ino;
}

bool is_directory(const char* path)
{
    struct stat status {};
    return lstat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

std::FILE* open_for_reading(const char* path)
{
    return open_stream(path, O_RDONLY, "rb");
}

std::FILE* create_new_file(const char* path, bool& taken)
{
    // O_EXCL fails on any name in use, a symbolic link included.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    taken = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(path);
    }
    return file;
}

void take_metadata_of(std::FILE* file, const char* model)
{
    struct stat old {};
    if (lstat(model, &old) != 0 || !S_ISREG(old.st_mode)) {
        return;
    }
    // The owner first: a change of owner may clear bits of the mode, which
    // is therefore given after it.
    const int fd = fileno(file);
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        static_cast<void>(fchown(fd, static_cast<uid_t>(-1), old.st_gid));
    }
    static_cast<void>(fchmod(fd, old.st_mode & 0777));
}

bool replace_file(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}

bool remove_file(const char* path)
{
    return unlink(path) == 0;
}

bool find_file_end(std::FILE* file, std::uint64_t& end)
{
    static_assert(sizeof(off_t) == 8, "file offsets must be 64 bits wide");
    if (fseeko(file, 0, SEEK_END) != 0) {
        return false;
    }
    const off_t position = ftello(file);
    if (position < 0) {
        return false;
    }
    end = static_cast<std::uint64_t>(position);
    return true;
}

void hold_interrupts()
{
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&interrupts, signal_number);
    }
    sigprocmask(SIG_BLOCK, &interrupts, &signals_before_hold);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &file_size_action_before);
}

void release_interrupts()
{
    sigaction(SIGXFSZ, &file_size_action_before, nullptr);
    // A signal that came while held is delivered here and takes its usual
    // effect.
    sigprocmask(SIG_SETMASK, &signals_before_hold, nullptr);
}

void open_console_session() {}

void close_console_session() {}

// A terminal window stays open when the program in it ends.
void wait_before_console_closes() {}
