#pragma once

#include "patcher/patch_walk.hpp"

#include <cstddef>
#include <cstdint>

// What the disk forms share with each other and report upward: the shape of
// the logical image that the tables address, what was found in a file, and
// how a walk on it ended.

// The tables address the logical image: 35 tracks of 16 sectors of 256 bytes
// in order A, where offset o is byte o % 256 of sector o / 256 % 16 (an
// order-A position) of track o / 4096.
inline constexpr std::size_t SECTOR_SIZE = 256;
inline constexpr int TRACK_COUNT = 35;
inline constexpr int SECTORS_PER_TRACK = 16;
inline constexpr std::size_t TRACK_SIZE = SECTORS_PER_TRACK * SECTOR_SIZE;
inline constexpr std::size_t LOGICAL_IMAGE_SIZE = TRACK_COUNT * TRACK_SIZE;

// What recognising a loaded file found, before anything is walked.
enum class FormCheck {
    ready,         // a form the tables can be walked on
    size_mismatch, // no form: not a container and not of a known length
    damaged,       // a header or chunk runs past the end, contradicts itself or fails its CRC
    unsupported,   // well formed, but not a form that can be patched here
};

// What walking the table on a recognised form did.
enum class FormOutcome {
    patched,
    mismatch,      // entry `entry` found `found` at its logical offset
    outside_image, // entry `entry` lies beyond the logical image
    unreadable,    // the sector of entry `entry`, `track` and `sector`, cannot be read
    no_memory,
};

struct FormResult {
    FormOutcome outcome;
    int entry;          // the entry concerned; the number of entries when patched
    std::uint8_t found; // the byte found at a mismatch, 0 otherwise
    int track;          // an unreadable sector's logical track and sector, 0 otherwise
    int sector;
};

enum class SectorOrder { order_a, order_b };

// Where the parts of each kind of form lie in its file.
struct RawSectorsForm {
    std::size_t data_offset; // of the logical image's 35 tracks
    SectorOrder first_order; // the order to try first
};

struct NibbleForm {
    std::size_t data_offset;  // of the 35 tracks of nibbles
    std::size_t track_length; // bytes per track
};

struct BitStreamForm {
    int version;               // 1 or 2
    bool crc_stored;           // a CRC other than 0 to keep up to date
    std::size_t track_map;     // file offset of the 160 quarter-track entries
    std::size_t flux_map;      // file offset of the flux entries, 0 if none
    std::size_t track_records; // file offset of the first track record
    std::size_t record_count;  // version 1: number of track records
};

// A recognised file: which form, and the fields of that kind alone.
struct DiskForm {
    enum class Kind { raw_sectors, nibbles, bit_stream } kind;
    RawSectorsForm raw;
    NibbleForm nibbles;
    BitStreamForm bit_stream;
};
