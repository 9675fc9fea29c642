#include "platform.hpp"

#ifdef _WIN32

#include <windows.h>

// The programs take their arguments as the shell passed them: the MinGW
// runtime expands no wildcards.
extern "C" {
int _dowildcard = 0;
}

// The program's arguments as Windows keeps them, in UTF-16, from the C
// runtime. Its last argument is a _startupinfo, which holds one int.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              int* startup_info);

namespace {

// Opens a name only to look at it: no access to its content is asked for,
// every kind of sharing is allowed, and directories open too.
HANDLE open_for_query(const char* path)
{
    return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool query_identity(const char* path, BY_HANDLE_FILE_INFORMATION& info)
{
    HANDLE handle = open_for_query(path);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const BOOL known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    return known != 0;
}

} // namespace

const char* path_after_drive(const char* path)
{
    const bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    return letter && path[1] == ':' ? path + 2 : path;
}

bool argument_arrived_intact(int index)
{
    if (GetACP() == CP_UTF8) {
        return true; // the manifest was honoured: every character arrives
    }
    int count = 0;
    wchar_t** arguments = nullptr;
    wchar_t** environment = nullptr;
    int startup_info = 0;
    if (__wgetmainargs(&count, &arguments, &environment, 0, &startup_info) != 0 || index >= count) {
        return false;
    }
    BOOL replaced = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, arguments[index], -1,
                                         nullptr, 0, nullptr, &replaced);
    return size > 0 && replaced == FALSE;
}

bool path_exists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool same_file(const char* first, const char* second)
{
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return query_identity(first, a) && query_identity(second, b)
           && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber
           && a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool is_regular_file(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES
           && (attributes
               & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT))
                  == 0;
}

std::FILE* open_for_reading(const char* path)
{
    return std::fopen(path, "rb");
}

std::FILE* open_for_writing(const char* path)
{
    return std::fopen(path, "wb");
}

bool find_file_end(std::FILE* file, std::uint64_t& end)
{
    if (_fseeki64(file, 0, SEEK_END) != 0) {
        return false;
    }
    const __int64 position = _ftelli64(file);
    if (position < 0) {
        return false;
    }
    end = static_cast<std::uint64_t>(position);
    return true;
}

namespace {

// The console's state is shared with the handler of console events, which
// Windows runs on a thread of its own.
SRWLOCK console_lock = SRWLOCK_INIT;
bool holding_interrupts = false;
bool interrupted = false;
UINT output_code_page_before = 0;

void restore_output_code_page()
{
    if (output_code_page_before != 0) {
        SetConsoleOutputCP(output_code_page_before);
        output_code_page_before = 0;
    }
}

// Ctrl-C and Ctrl-Break wait while an output file is written; any other
// event, and an interrupt at any other time, ends the process as usual, with
// the console put back first.
BOOL WINAPI on_console_event(DWORD event)
{
    AcquireSRWLockExclusive(&console_lock);
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    const bool held = interrupt && holding_interrupts;
    if (held) {
        interrupted = true;
    } else {
        restore_output_code_page();
    }
    ReleaseSRWLockExclusive(&console_lock);
    return held ? TRUE : FALSE;
}

} // namespace

void hold_interrupts()
{
    AcquireSRWLockExclusive(&console_lock);
    holding_interrupts = true;
    ReleaseSRWLockExclusive(&console_lock);
}

void release_interrupts()
{
    AcquireSRWLockExclusive(&console_lock);
    holding_interrupts = false;
    const bool end_now = interrupted;
    if (end_now) {
        restore_output_code_page();
    }
    ReleaseSRWLockExclusive(&console_lock);
    if (end_now) {
        // How Windows itself ends a process on Ctrl-C.
        std::fflush(nullptr);
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
}

void open_console_session()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
    // Names reach the program in UTF-8 when Windows honours its manifest; a
    // console that shows another code page would garble them.
    const UINT output_code_page = GetConsoleOutputCP();
    if (GetACP() == CP_UTF8 && output_code_page != 0 && output_code_page != CP_UTF8) {
        AcquireSRWLockExclusive(&console_lock);
        if (SetConsoleOutputCP(CP_UTF8)) {
            output_code_page_before = output_code_page;
        }
        ReleaseSRWLockExclusive(&console_lock);
    }
}

void close_console_session()
{
    std::fflush(stdout);
    AcquireSRWLockExclusive(&console_lock);
    restore_output_code_page();
    ReleaseSRWLockExclusive(&console_lock);
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

#else

#include <csignal>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool is_regular_file(const char* path)
{
    struct stat status {};
    return lstat(path, &status) == 0 && S_ISREG(status.st_mode);
}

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

std::FILE* open_for_reading(const char* path)
{
    return open_stream(path, O_RDONLY, "rb");
}

std::FILE* open_for_writing(const char* path)
{
    return open_stream(path, O_WRONLY | O_CREAT | O_TRUNC, "wb");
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

#endif
