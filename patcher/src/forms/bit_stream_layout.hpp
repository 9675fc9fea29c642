/*
 * Byte offsets and sizes that the bit-stream reader checks an image against, where each chunk
 * begins where the one before it ends. The reader also uses them to find track records. The
 * version-1 values size its 6656-byte track records; the version-2 values size its 8-byte entries
 * and its 512-byte blocks.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// The layout of a bit-stream image: fixed chunk positions, and its track
// records in either version.
inline constexpr std::size_t bit_stream_crc_at = 8;
inline constexpr std::size_t bit_stream_chunks_at = 12;
inline constexpr std::size_t info_chunk_at = 12;
inline constexpr std::size_t info_size = 60;
// 12 + an 8-byte header + 60 = 80; likewise 80 + 8 + 160 = 248 and 248 + 8 = 256.
inline constexpr std::size_t track_map_chunk_at = 80;
inline constexpr std::size_t track_map_size = 160;
inline constexpr std::size_t tracks_chunk_at = 248;
inline constexpr std::size_t tracks_data_at = 256;
inline constexpr std::size_t chunk_header = 8;
inline constexpr std::size_t v1_record_size = 6656;
inline constexpr std::size_t v1_stream_capacity = 6646;
// The stream fills the record up to this field, so its capacity and this offset are one number.
inline constexpr std::size_t v1_bytes_used_at = 6646;
inline constexpr std::size_t v1_bit_count_at = 6648;
inline constexpr std::size_t v2_entry_size = 8;
inline constexpr std::size_t v2_entry_count = 160;
inline constexpr std::size_t block_size = 512;
// 256 + 160 entries × 8 bytes ends at byte 1536, block 3: no version-2 track may start before it.
inline constexpr std::size_t first_track_block = 3;
inline constexpr std::uint8_t no_track = 0xFF;
inline constexpr std::uint8_t five_and_a_quarter_inch = 1;
inline constexpr std::uint8_t three_and_a_half_inch = 2;
