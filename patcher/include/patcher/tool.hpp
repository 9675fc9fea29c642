#pragma once

#include "patcher/image_patcher.hpp"
#include "patcher/patch_walk.hpp"

#include <cstddef>
#include <span>
#include <string_view>

// A tool as its console program and the page both know it, and its run: each
// disk in order, stopping at the first that cannot be patched.

// One disk of a tool: the option that names its image, the name used without
// it, and the table that patches it.
struct DiskDescription {
    std::string_view short_word;   // "-d1"
    std::string_view long_word;    // "--program-disk"; the page names the disk after it
    const char* default_name;      // the image's name when no option gives one
    const char* missing_name_line; // printed when the option is the last argument
    const PatchEntry* patch_info;  // end-marked
};

// The most disks a tool has.
inline constexpr std::size_t MOST_DISKS = 2;

struct ToolDescription {
    const char* name;                       // the program's
    const char* page_id;                    // what the page's element ids of this tool begin with
    const char* usage;                      // the usage text, printed whole for -? and --help
    std::span<const DiskDescription> disks; // in the order the run patches them
};

// The whole run of a console program: reads the command line, then patches
// each disk's image file in order with patch_disk_image(). The first disk
// that fails ends the run with "ERROR: can't patch: <name>"; after the last,
// "completed". Returns the exit status: 0 when every image was patched and
// saved, 1 otherwise (a command line that ends the run included).
int run_tool_from_files(const ToolDescription& tool, int argc, char** argv);

// The same run for images the page has read into memory: disk i of `tool` is
// `disks[i]`, named `names[i]` in every line, and is patched in place with
// patch_disk_in_memory(). `names` and `disks` hold one element per disk of
// the tool. Returns 0 or 1, as the console program would end.
int run_tool_in_memory(const ToolDescription& tool, std::span<const char* const> names,
                       std::span<DiskInMemory> disks);
