#pragma once

#include "patcher/disk_forms.hpp"
#include "patcher/image_patcher.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// What the parts of the disk-forms layer share: the shape of the disks, the
// layout of the bit-stream image, and small readers of its fields.

// The shape of the disks: 35 tracks of 16 sectors, and the physical sector
// that each position of a track holds in either sector order.
inline constexpr int track_count = 35;
inline constexpr int sectors_per_track = 16;
inline constexpr int sector_count = track_count * sectors_per_track;
inline constexpr std::size_t track_size = sectors_per_track * SECTOR_SIZE;
static_assert(track_count * track_size == DISK_IMAGE_SIZE);

using SectorTable = std::array<std::uint8_t, sectors_per_track>;

// Position in the track -> physical sector number.
inline constexpr SectorTable order_a_physical{0, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 15};
inline constexpr SectorTable order_b_physical{0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};
// Physical sector number -> position in the track.
inline constexpr SectorTable order_a_position{0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 15};
inline constexpr SectorTable order_b_position{0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};

// Bit-stream image: fixed chunk positions, and its track records.
inline constexpr std::size_t bit_stream_crc_at = 8;
inline constexpr std::size_t bit_stream_chunks_at = 12;
inline constexpr std::size_t info_chunk_at = 12;
inline constexpr std::size_t info_size = 60;
inline constexpr std::size_t track_map_chunk_at = 80;
inline constexpr std::size_t track_map_size = 160;
inline constexpr std::size_t tracks_chunk_at = 248;
inline constexpr std::size_t tracks_data_at = 256;
inline constexpr std::size_t chunk_header = 8;
inline constexpr std::size_t v1_record_size = 6656;
inline constexpr std::size_t v1_stream_capacity = 6646;
inline constexpr std::size_t v1_bytes_used_at = 6646;
inline constexpr std::size_t v1_bit_count_at = 6648;
inline constexpr std::size_t v2_entry_size = 8;
inline constexpr std::size_t v2_entry_count = 160;
inline constexpr std::size_t block_size = 512;
inline constexpr std::size_t first_track_block = 3;
inline constexpr std::uint8_t no_track = 0xFF;
inline constexpr std::uint8_t five_and_a_quarter_inch = 1;
inline constexpr std::uint8_t three_and_a_half_inch = 2;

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
inline FormResult result_of_walk(const WalkResult& walk)
{
    switch (walk.outcome) {
    case WalkOutcome::patched:
        return {FormOutcome::patched, walk, 0, 0};
    case WalkOutcome::mismatch:
        return {FormOutcome::mismatch, walk, 0, 0};
    case WalkOutcome::outside_image:
        break;
    }
    return {FormOutcome::outside_image, walk, 0, 0};
}
