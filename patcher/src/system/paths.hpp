#pragma once

// The base name of `path`: what follows its last '/' or '\' (either counts as
// a separator, on every system), or the whole path without them. A drive
// without a separator after it ("C:prog.dsk" on Windows) belongs to the
// directory part too, or a file named after the base name would land in that
// drive's current directory.
const char* base_name_of(const char* path);
