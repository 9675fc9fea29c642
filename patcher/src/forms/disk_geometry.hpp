#pragma once

#include "patcher/form_types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// What every form's code shares: the shape of the disks, the sectors and
// tracks a table needs, and safe readers of a file's little-endian fields.

inline constexpr int sector_count = TRACK_COUNT * SECTORS_PER_TRACK;

using SectorTable = std::array<std::uint8_t, SECTORS_PER_TRACK>;

// Position in the track -> physical sector number.
inline constexpr SectorTable order_a_physical{0, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 15};
inline constexpr SectorTable order_b_physical{0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};
// Physical sector number -> position in the track.
inline constexpr SectorTable order_a_position{0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 15};
inline constexpr SectorTable order_b_position{0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};

// The sectors (by logical index, offset / SECTOR_SIZE) and the tracks that
// the entries of a table inside the logical image fall in.
struct NeededSectors {
    std::array<bool, sector_count> sectors;
    std::array<bool, TRACK_COUNT> tracks;
};

// Which sectors and tracks `table` needs; entries beyond the logical image
// need none (the walk reports them).
NeededSectors needed_sectors(std::span<const PatchEntry> table);

// Whether `count` bytes from `at` lie inside the file; safe from overflow.
inline bool inside(std::span<const std::uint8_t> file, std::uint64_t at, std::uint64_t count)
{
    return at <= file.size() && count <= file.size() - at;
}

// Little-endian fields; the caller has checked that they lie in the file.
inline std::uint16_t read_u16(std::span<const std::uint8_t> file, std::size_t at)
{
    return static_cast<std::uint16_t>(file[at] | file[at + 1] << 8);
}

inline std::uint32_t read_u32(std::span<const std::uint8_t> file, std::size_t at)
{
    return static_cast<std::uint32_t>(file[at]) | static_cast<std::uint32_t>(file[at + 1]) << 8
           | static_cast<std::uint32_t>(file[at + 2]) << 16
           | static_cast<std::uint32_t>(file[at + 3]) << 24;
}

// What a walk on the logical image makes of a form's result.
FormResult result_of_walk(const WalkResult& walk);
