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

// True when the name itself is a folder; a symbolic link to one is not.
bool is_directory(const char* path);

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

// Creates a new file for writing in binary mode, with the permissions any new
// file of the user gets, and only when nothing bears the name yet: not even a
// symbolic link, which is never followed. Returns a null pointer on failure,
// with `taken` telling whether the name was already in use.
std::FILE* create_new_file(const char* path, bool& taken);

// Gives the new file open as `file` the owner, the group and then the
// permission bits (the 0777 ones) of the regular file that bears the name
// `model`, looked at without following a symbolic link; anything else under
// that name, or nothing, gives nothing. Where the user may not give the owner,
// the group alone is given; where neither, the file stays the user's own. A
// step that fails leaves the file as it was and changes nothing else: the
// save goes on. On Windows nothing is done here: replace_file() carries the
// read-only attribute over.
void take_metadata_of(std::FILE* file, const char* model);

// Gives the file `from` the name `to` in one step, replacing whatever bears
// that name (a file, a symbolic link, a FIFO, a device node) without writing
// to it, so that `to` names at every instant either what it named before or
// the whole of `from`. A read-only file under `to` is replaced as well: on
// Windows its read-only attribute is cleared first, set again when the rename
// fails, and set on the new file when it succeeds. Both names must lie in one
// folder. Returns false on failure.
bool replace_file(const char* from, const char* to);

// Removes the file `path` (never a folder). Returns false on failure.
bool remove_file(const char* path);

// Seeks to the end of an open file and reports that position in `end`, with
// offsets wide enough for any file. Returns false when either step fails.
bool find_file_end(std::FILE* file, std::uint64_t& end);

// From hold_interrupts() to release_interrupts() an interrupt from the user or
// the system (Ctrl-C and Ctrl-Break on Windows; SIGINT, SIGTERM, SIGHUP and
// SIGQUIT on POSIX) waits, and a write beyond the file-size limit fails
// instead of ending the process. An interrupt that came in the meantime then
// ends the process as it would have at once.
// The pair brackets the saving of an output file, so that its temporary file is
// either renamed into place or removed before the process can end.
void hold_interrupts();
void release_interrupts();

// Prepares the console for the program's lines (on Windows, output in UTF-8,
// the code page of the program's file names) and puts it back as it was. The
// console is put back too when an interrupt ends the process.
void open_console_session();
void close_console_session();

// At the end of a program whose console window belongs to it alone (Windows
// opened it for the program, as for one double-clicked in Explorer) and whose
// standard input is that console: prints "press Enter to close this window"
// and waits for Enter, so that the window does not close before the program's
// lines are read. Keys typed ahead are discarded first; the end of input ends
// the wait. Started from a shell or a script, with input redirected, and on
// other systems than Windows, it does nothing.
void wait_before_console_closes();
