#include "patcher/files.hpp"

#include "paths.hpp"
#include "platform.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct InterruptsHeld {
    InterruptsHeld() { hold_interrupts(); }
    ~InterruptsHeld() { release_interrupts(); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// Measures an open file by seeking to its end and stores the position in
// `length`, then seeks back to its start. A position that cannot be reported
// (a pipe, say) is a seek error, never a length.
bool measure_file(const char* path, std::FILE* file, std::uint64_t& length)
{
    if (!find_file_end(file, length) || std::fseek(file, 0, SEEK_SET) != 0) {
        std::printf("ERROR: seek error: %s\n", path);
        return false;
    }
    return true;
}

// Writes and closes the file, so that a failure reported by the close (the
// last buffered bytes not reaching the disk) counts like any other.
bool write_and_close(FileHandle file, const unsigned char* data, std::size_t length)
{
    const bool written = length == 0 || std::fwrite(data, length, 1, file.get()) == 1;
    const bool flushed = std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
    const bool closed = std::fclose(file.release()) == 0;
    return written && flushed && closed;
}

// The longest file name, in bytes, that the usual file systems take (ext4,
// XFS, Btrfs, APFS; NTFS counts 255 UTF-16 units, which these bytes never
// exceed).
constexpr std::size_t longest_file_name = 255;

// How many numbered names are tried when the plain temporary name is taken.
constexpr unsigned temporary_name_tries = 100;

bool is_utf8_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

struct TemporaryFile {
    std::unique_ptr<char[]> name;
    FileHandle file;
};

// Creates the temporary file of `path` under the first of its names that is
// free. Nothing that bears one of them, a symbolic link included, is opened.
// The file is null when none could be created.
TemporaryFile create_temporary_file(const char* path)
{
    TemporaryFile temporary;
    for (unsigned number = 0; number < temporary_name_tries; ++number) {
        temporary.name = make_temporary_name(path, number);
        if (!temporary.name) {
            break;
        }
        bool taken = false;
        temporary.file.reset(create_new_file(temporary.name.get(), taken));
        if (temporary.file || !taken) {
            break;
        }
    }
    return temporary;
}

} // namespace

int load_file(const char* path, std::unique_ptr<unsigned char[]>& buffer, std::size_t& length)
{
    std::uint64_t file_length = 0;
    const int result =
        load_file_up_to(path, std::numeric_limits<std::size_t>::max(), buffer, file_length);
    length = static_cast<std::size_t>(file_length);
    if (result == LOAD_TOO_LARGE) {
        // Larger than any memory can hold.
        length = 0;
        std::printf("ERROR: memory exhausted!\n");
        return -1;
    }
    return result;
}

int load_file_up_to(const char* path, std::uint64_t most_bytes,
                    std::unique_ptr<unsigned char[]>& buffer, std::uint64_t& length)
{
    buffer.reset();
    length = 0;
    const FileHandle file{open_for_reading(path)};
    if (!file) {
        std::printf("ERROR: open error: %s\n", path);
        return -1;
    }
    if (!measure_file(path, file.get(), length)) {
        length = 0;
        return -1;
    }
    if (length > most_bytes || length > std::numeric_limits<std::size_t>::max()) {
        return LOAD_TOO_LARGE;
    }
    const auto size = static_cast<std::size_t>(length);
    buffer.reset(new (std::nothrow) unsigned char[size]);
    if (!buffer) {
        std::printf("ERROR: memory exhausted!\n");
        return -1;
    }
    if (std::fread(buffer.get(), size, 1, file.get()) != 1) {
        std::printf("ERROR: read error: %s\n", path);
        return -1;
    }
    return 0;
}

std::unique_ptr<char[]> make_temporary_name(const char* path, unsigned number)
{
    const char* base = base_name_of(path);
    const auto folder_length = static_cast<std::size_t>(base - path);
    const std::size_t base_length = std::strlen(base);

    char suffix[16]; // ".4294967295.tmp" and its terminating zero
    if (number == 0) {
        std::snprintf(suffix, sizeof suffix, ".tmp");
    } else {
        std::snprintf(suffix, sizeof suffix, ".%u.tmp", number);
    }
    const std::size_t suffix_length = std::strlen(suffix);

    // The leading '.' and the suffix take their room first; a character of
    // several bytes is dropped whole.
    std::size_t kept = std::min(base_length, longest_file_name - 1 - suffix_length);
    while (kept > 0 && kept < base_length && is_utf8_continuation(base[kept])) {
        --kept;
    }
    std::unique_ptr<char[]> name{
        new (std::nothrow) char[folder_length + 1 + kept + suffix_length + 1]};
    if (!name) {
        return name;
    }
    char* end = name.get();
    std::memcpy(end, path, folder_length);
    end += folder_length;
    *end++ = '.';
    std::memcpy(end, base, kept);
    end += kept;
    std::memcpy(end, suffix, suffix_length + 1);
    return name;
}

int save_file(const char* path, const unsigned char* data, std::size_t length)
{
    // From the moment the temporary file is created until it bears the name
    // or is removed, an interrupt waits, so that it is never left behind.
    const InterruptsHeld held;
    if (is_directory(path)) {
        std::printf("ERROR: open error: %s\n", path);
        return -1;
    }
    TemporaryFile temporary = create_temporary_file(path);
    if (!temporary.file) {
        std::printf("ERROR: open error: %s\n", path);
        return -1;
    }
    // A replaced file's owner, group and permissions are kept, as when it
    // was rewritten in place; a new output keeps those of any new file.
    take_metadata_of(temporary.file.get(), path);
    if (!write_and_close(std::move(temporary.file), data, length)) {
        remove_file(temporary.name.get());
        std::printf("ERROR: write error: %s\n", path);
        return -1;
    }
    if (!replace_file(temporary.name.get(), path)) {
        remove_file(temporary.name.get());
        std::printf("ERROR: open error: %s\n", path);
        return -1;
    }
    return 0;
}
