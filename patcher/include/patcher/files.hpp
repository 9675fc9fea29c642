#pragma once

#include <cstddef>
#include <memory>

// Whole-file reading and writing. Every line these print goes to standard
// output; each reports failure by its result (0 or -1) after printing its own
// line.

// Reads the whole file at `path` into a new buffer of exactly its length.
// Sets `buffer` to none and `length` to 0 first; the buffer is handed over as
// soon as it is allocated, so it belongs to the caller even when the read
// fails. A folder cannot be opened, and a FIFO opens at once and cannot be
// measured. Returns 0 when the whole file was read, -1 otherwise.
int load_file(const char* path, std::unique_ptr<unsigned char[]>& buffer, std::size_t& length);

// Writes `length` bytes of `data` as the whole content of the file at `path`,
// creating it or cutting it to length 0. Failing to write, to flush or to
// close the file all count as a write error, and a regular file left partly
// written is removed. An interrupt waits until the file is complete or
// removed, and a FIFO that nobody reads cannot be opened. Returns 0 or -1.
int save_file(const char* path, const unsigned char* data, std::size_t length);
