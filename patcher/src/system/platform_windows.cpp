#include "platform.hpp"

#include "console_close.hpp"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

// The programs take their arguments as the shell passed them: the MinGW
// runtime expands no wildcards.
extern "C" {
int _dowildcard = 0;
}

// The program's arguments as Windows keeps them, in UTF-16, from the C
// runtime. Its last argument is a _startupinfo, which holds one int. The
// name is the runtime's own, reserved as it is.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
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

bool is_directory(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::FILE* open_for_reading(const char* path)
{
    return std::fopen(path, "rb");
}

std::FILE* create_new_file(const char* path, bool& taken)
{
    const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    taken = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd);
        DeleteFileA(path);
    }
    return file;
}

void take_metadata_of(std::FILE* /*file*/, const char* /*model*/) {}

bool replace_file(const char* from, const char* to)
{
    // MoveFileEx refuses to replace a read-only file.
    const DWORD attributes = GetFileAttributesA(to);
    const bool read_only = attributes != INVALID_FILE_ATTRIBUTES
                           && (attributes & FILE_ATTRIBUTE_READONLY) != 0
                           && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (read_only) {
        const DWORD writable = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (!SetFileAttributesA(to, writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL)) {
            return false;
        }
    }
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) {
        if (read_only) {
            // The image is in place whether or not the attribute follows.
            const DWORD replaced = GetFileAttributesA(to);
            if (replaced != INVALID_FILE_ATTRIBUTES) {
                SetFileAttributesA(to, replaced | FILE_ATTRIBUTE_READONLY);
            }
        }
        return true;
    }
    if (read_only) {
        SetFileAttributesA(to, attributes);
    }
    return false;
}

bool remove_file(const char* path)
{
    return DeleteFileA(path) != 0;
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

void wait_before_console_closes()
{
    // Two entries are enough to tell one process from more.
    DWORD processes[2] = {};
    const DWORD process_count = GetConsoleProcessList(processes, 2);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool input_is_the_console =
        input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0;
    if (!should_wait_before_closing(process_count > 2 ? 2 : static_cast<int>(process_count),
                                    input_is_the_console)) {
        return;
    }
    std::printf("press Enter to close this window\n");
    std::fflush(stdout);
    // Keys typed ahead do not close the window. The rest of a line that the C
    // runtime has read already (after the answer to the overwrite question)
    // stays in its buffer, which is not read again.
    FlushConsoleInputBuffer(input);
    char typed[256];
    DWORD count = 0;
    while (ReadFile(input, typed, sizeof typed, &count, nullptr) && count > 0) {
        for (DWORD i = 0; i < count; ++i) {
            if (typed[i] == '\r' || typed[i] == '\n') {
                return;
            }
        }
    }
}
