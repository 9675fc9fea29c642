/*
 * Describes zor2remap as data, with one disk entry for the program image and its default name,
 * missing-name message and patch table.
 */
#pragma once

#include "patch_table.hpp"
#include "patcher/tool.hpp"

#include <iterator>

// zor2remap: its one program disk.
inline constexpr DiskDescription zor2remap_disks[] = {
    {"-d", "--program-disk", "Zor2Prog.dsk", "ERROR: no program disk name\n", one_disk_patches},
};

inline constexpr ToolDescription zor2remap_tool{
    "zor2remap",
    "zor2",
    "usage: zor2remap [option]\n"
    "option: -d|--program-disk FILE      specify program disk image name\n"
    "        -?|--help                   print usage\n",
    zor2remap_disks,
};
// The build fails if the table ever exceeds MOST_DISKS.
static_assert(std::size(zor2remap_disks) <= MOST_DISKS);
