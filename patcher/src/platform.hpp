#pragma once

#include <cstdint>
#include <cstdio>

// What the standard library cannot do the same way everywhere. This header is
// the one contract of the platform files: platform_posix.cpp and
// platform_windows.cpp each implement all of it, and CMake builds the one that
// fits the target.

// The path without the drive that begins it on Windows ("C:" in "C:prog.dsk",
// which names prog.dsk in the current directory of drive C); elsewhere, where
// a colon is an ordinary character, the path itself.
const char* path_after_drive(const char* path);

// True when something of that name exists, whatever kind of thing it is; a
// symbolic link counts by itself, even when it leads nowhere.
bool path_exists(const char* path);

// True when both names lead to one and the same file, through a symbolic or a
// hard link for instance. False when either cannot be examined.
bool same_file(const char* first, const char* second);

// True when the name itself is a regular file: not a device, a directory or a
// symbolic link.
bool is_regular_file(const char* path);

// True when argument `index` of the program reached it exactly as the user
// gave it. Windows before version 1903 ignores the programs' request for
// UTF-8 and passes arguments through the system's code page, which replaces
// characters outside it with '?' or with similar ones ("\u0101.dsk" becomes
// "a.dsk"); such an argument must never be used. Elsewhere always true.
bool argument_arrived_intact(int index);

// Opens a file for reading in binary mode without ever waiting for a writer
// (a FIFO opens at once). A directory is refused like a name that cannot be
// opened. Returns a null pointer on failure.
std::FILE* open_for_reading(const char* path);

// Opens a file for writing in binary mode, creating it or cutting it to length
// 0, without ever waiting for a reader (a FIFO nobody reads is refused).
// Returns a null pointer on failure.
std::FILE* open_for_writing(const char* path);

// Seeks to the end of an open file and reports that position in `end`, with
// offsets wide enough for any file. Returns false when either step fails.
bool find_file_end(std::FILE* file, std::uint64_t& end);

// From hold_interrupts() to release_interrupts() an interrupt from the user or
// the system (Ctrl-C and Ctrl-Break on Windows; SIGINT, SIGTERM, SIGHUP and
// SIGQUIT on POSIX) waits, and a write
// beyond the file-size limit fails instead of ending the process. An interrupt
// that came in the meantime then ends the process as it would have at once.
// The pair brackets the writing of an output file, so that the file is either
// complete or removed before the process can end.
void hold_interrupts();
void release_interrupts();

// Prepares the console for the program's lines (on Windows, output in UTF-8,
// the code page of the program's file names) and puts it back as it was. The
// console is put back too when an interrupt ends the process.
void open_console_session();
void close_console_session();
