/*
 * Describes the zor1remap tool as data: a name, a short tag, the usage text and a table of two
 * disks. Each disk entry pairs its short and long option, a default file name, the error text for
 * a missing name, and the patch table to apply.
 */
#pragma once

#include "patch_tables.hpp"
#include "patcher/tool.hpp"

#include <iterator>

// zor1remap: the program disk, then the player disk.
inline constexpr DiskDescription zor1remap_disks[] = {
    {"-d1", "--program-disk", "zor1Mater.dsk", "ERROR: no program disk name\n",
     program_disk_patches},
    {"-d2", "--player-disk", "zor1player.dsk", "ERROR: no player disk name\n", player_disk_patches},
};

// The disk table comes last, so the order of the entries above is the order the disks are listed.
inline constexpr ToolDescription zor1remap_tool{
    "zor1remap",
    "zor1",
    "usage: zor1remap [option]\n"
    "option: -d1|--program-disk FILE     specify program disk image name\n"
    "        -d2|--player-disk FILE      specify player disk image name\n"
    "        -? |--help                  print usage\n",
    zor1remap_disks,
};
// The build fails if the disk table grows past MOST_DISKS.
static_assert(std::size(zor1remap_disks) <= MOST_DISKS);
