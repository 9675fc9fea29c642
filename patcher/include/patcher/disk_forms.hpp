#pragma once

#include "patcher/patch_walk.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The forms in which a disk is kept, between loading and the table walk. The
// tables address the logical image: 35 tracks of 16 sectors of 256 bytes in
// order A, where offset o is byte o % 256 of sector o / 256 % 16 (an order-A
// position) of track o / 4096. Each form is turned into that view, walked,
// and the changed data written back in the form's own layout; nothing else
// in the file changes.

inline constexpr std::size_t SECTOR_SIZE = 256;
inline constexpr std::size_t DATA_FIELD_NIBBLES = 343; // 342 values and the checksum

// Six-and-two: one 256-byte sector to its 343 data nibbles. `unused_pairs`
// holds the two bit pairs of the field that carry no data: the one of the
// 85th auxiliary value in bits 1-0, the one of the 86th in bits 3-2.
void encode_data_field(std::span<const std::uint8_t, SECTOR_SIZE> sector, std::uint8_t unused_pairs,
                       std::span<std::uint8_t, DATA_FIELD_NIBBLES> nibbles);

// The inverse of encode_data_field(). Returns false when a nibble is not a
// data nibble or the checksum does not match.
bool decode_data_field(std::span<const std::uint8_t, DATA_FIELD_NIBBLES> nibbles,
                       std::span<std::uint8_t, SECTOR_SIZE> sector, std::uint8_t& unused_pairs);

// Four-and-four, the encoding of the address field's values: odd bits first.
std::array<std::uint8_t, 2> encode_4_and_4(std::uint8_t value);
std::uint8_t decode_4_and_4(std::uint8_t first, std::uint8_t second);

// The common CRC-32 (reflected polynomial 0xEDB88320) of `bytes`.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);

// What replacing the bytes `before` of a message by `after` (as long), with
// `bytes_after` more bytes of the message behind them, does to its CRC-32:
// the new CRC is the old one XOR this value. So a few changed bytes update
// the CRC of a whole file without reading it again.
std::uint32_t crc32_change(std::span<const std::uint8_t> before,
                           std::span<const std::uint8_t> after, std::uint64_t bytes_after);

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
    mismatch,      // as the walk reports it, at a logical offset
    outside_image, // as the walk reports it
    unreadable,    // the sector of entry `walk.entry` cannot be read
    no_memory,
};

struct FormResult {
    FormOutcome outcome;
    WalkResult walk; // the entry concerned, and the byte found at a mismatch
    int track;       // for an unreadable sector: its logical track and sector
    int sector;
};

enum class SectorOrder { order_a, order_b };

// A recognised file: which form, and where its disk data lies in it.
struct DiskForm {
    enum class Kind { raw_sectors, nibbles, bit_stream } kind;
    std::size_t data_offset;   // of the sectors or nibbles in the file
    std::size_t track_length;  // nibbles: bytes per track
    SectorOrder first_order;   // raw sectors: the order to try first
    int bit_stream_version;    // 1 or 2
    bool crc_stored;           // bit stream: a CRC other than 0 to keep up to date
    std::size_t track_map;     // bit stream: file offset of the 160 quarter-track entries
    std::size_t flux_map;      // bit stream: file offset of the flux entries, 0 if none
    std::size_t track_records; // bit stream: file offset of the first track record
    std::size_t record_count;  // bit stream version 1: number of track records
};

// Recognises the form of `file`, named `name` (a name ending in ".po" asks
// for order B first), and checks every header, chunk, CRC and track-map entry
// that the table's tracks need. Fills `form` when the result is ready.
FormCheck recognise_disk_form(const char* name, std::span<const std::uint8_t> file,
                              const PatchEntry* patch_info, DiskForm& form);

// Walks `patch_info` on the logical image of `file` and, when every entry
// matched, writes the changed sectors back into `file` (and a bit stream's
// CRC). Reports the first entry in table order that fails. `file` is changed
// only when the result is patched.
FormResult patch_disk_form(const DiskForm& form, std::span<std::uint8_t> file,
                           const PatchEntry* patch_info);
