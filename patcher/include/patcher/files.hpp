#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Whole-file reading and writing. Every line these print goes to standard
// output; each reports failure by its result (0 or -1) after printing its own
// line.

// Reads the whole file at `path` into a new buffer of exactly its length.
// Sets `buffer` to none and `length` to 0 first; the buffer is handed over as
// soon as it is allocated, so it belongs to the caller even when the read
// fails. A folder cannot be opened, and a FIFO opens at once and cannot be
// measured. Returns 0 when the whole file was read, -1 otherwise.
// A file larger than any memory can hold is a lack of memory.
int load_file(const char* path, std::unique_ptr<unsigned char[]>& buffer, std::size_t& length);

// What load_file_up_to() returns, having printed nothing, for a file longer
// than it reads.
inline constexpr int LOAD_TOO_LARGE = -2;

// load_file() for files of at most `most_bytes` bytes: a longer one is
// measured (its length in `length`) and not read, and no memory is taken for
// it; the result is then LOAD_TOO_LARGE. Open and seek errors come first, as
// in load_file(). Returns 0, -1 (after its line) or LOAD_TOO_LARGE.
int load_file_up_to(const char* path, std::uint64_t most_bytes,
                    std::unique_ptr<unsigned char[]>& buffer, std::uint64_t& length);

// Writes `length` bytes of `data` as the whole content of the file at `path`:
// first to a new temporary file beside it (see make_temporary_name), which is
// then renamed onto `path`. So `path` holds at every instant either what it
// held before or the whole data, and whatever bore the name (a file, a
// symbolic link, a FIFO, a device) is replaced, never written through; a
// folder under the name is refused before anything is written. Failing to
// create the temporary file or to rename it is an open error; failing to
// write, to flush or to close it a write error, after which it is removed and
// `path` stays as it was. An interrupt waits until the file has been renamed
// into place or removed. Every line names `path`. Returns 0 or -1.
int save_file(const char* path, const unsigned char* data, std::size_t length);

// The name of the temporary file in which save_file writes `path`: in the same
// folder, "." + the file's name + ".tmp", or with `number` (when not 0)
// before ".tmp" (".out.dsk.2.tmp"). Where that would be longer than the 255
// bytes a file name may have, the file's name is cut short, never inside a
// UTF-8 character. A null result when memory is exhausted.
std::unique_ptr<char[]> make_temporary_name(const char* path, unsigned number);
