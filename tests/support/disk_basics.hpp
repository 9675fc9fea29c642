#pragma once

// What every disk form of the test writers shares: the shape of the disks,
// the two sector orders, the sector codec, and where a written file keeps
// each copy of each sector.

#include "test_support.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace test_support {

inline constexpr int track_count = 35;
inline constexpr int sectors_per_track = 16;
inline constexpr std::size_t sector_size = 256;
inline constexpr std::size_t track_size = 4096;

inline constexpr std::size_t nibble_track_length = 6656;       // a .nib track
inline constexpr std::size_t short_nibble_track_length = 6384; // a .nb2 track

// A sector in the logical numbering: track 0-34, sector 0-15 (order A).
struct SectorId {
    int track;
    int sector;
    friend bool operator==(const SectorId&, const SectorId&) = default;
};

// The sector of the logical image that holds `offset`.
SectorId sector_of_offset(std::size_t offset);

// --- sector orders ------------------------------------------------------------

// The physical sector (the number in its address field) at each position of a
// track, in order A and in order B.
inline constexpr std::array<int, 16> order_a_physical = {0,  13, 11, 9, 7, 5, 3, 1,
                                                         14, 12, 10, 8, 6, 4, 2, 15};
inline constexpr std::array<int, 16> order_b_physical = {0, 2, 4, 6, 8, 10, 12, 14,
                                                         1, 3, 5, 7, 9, 11, 13, 15};

// The order-A position (logical sector) that holds physical sector `physical`.
int logical_sector_of(int physical);

// The logical image with its sectors put in order B, and back.
Bytes to_order_b(const Bytes& logical);
Bytes from_order_b(const Bytes& order_b);

// --- sector codec -------------------------------------------------------------

using SectorData = std::array<unsigned char, 256>;
using DataNibbles = std::array<unsigned char, 343>;

// The 64 data nibbles, in the order of the 6-bit values they stand for.
extern const std::array<unsigned char, 64> data_nibbles;

std::array<unsigned char, 2> encode_4_and_4(unsigned char value);
unsigned char decode_4_and_4(unsigned char first, unsigned char second);

// 6-and-2: 342 values and the checksum. `unused_pairs` holds the two bit pairs
// that carry no data: the first in bits 1-0, the second in bits 3-2.
DataNibbles encode_6_and_2(const SectorData& sector, unsigned char unused_pairs);

struct DecodedSector {
    SectorData data;
    unsigned char unused_pairs;
};

// Nothing when a nibble is not a data nibble or the checksum does not match.
std::optional<DecodedSector> decode_6_and_2(const DataNibbles& nibbles);

// The unused bit pairs that an encoder whose loop wraps around its buffer
// leaves behind: copies of the low bits of the sector's first two bytes.
unsigned char wrapped_unused_pairs(const SectorData& sector);

// The 14 nibbles of an address field.
std::array<unsigned char, 14> address_field(unsigned char volume, int track, int physical);

// The sector's 256 bytes in a logical image.
SectorData sector_data(const Bytes& logical, SectorId sector);

// CRC-32 (reflected polynomial 0xEDB88320, as in the bit-stream header).
std::uint32_t crc32(std::span<const unsigned char> bytes);

std::uint16_t get_u16(const Bytes& file, std::size_t offset);
std::uint32_t get_u32(const Bytes& file, std::size_t offset);
void put_u16(Bytes& file, std::size_t offset, std::uint16_t value);
void put_u32(Bytes& file, std::size_t offset, std::uint32_t value);

// --- where the writers put each sector ----------------------------------------

enum class Medium {
    sector_image, // 256 plain bytes
    nibble_track, // nibbles one to a byte; positions count bytes within the track
    bit_stream,   // nibbles in a stream of bits; positions count bits within the track
};

// One copy of a sector in a file.
struct SectorPlace {
    SectorId sector{};
    int physical_sector = 0;
    Medium medium = Medium::sector_image;
    // A sector image: the file offset of the 256 bytes. A track: the file
    // offset of the track's first byte.
    std::size_t offset = 0;
    // The length of the circular track: bytes for a nibble track, bits (the
    // bit count) for a bit stream.
    std::size_t track_length = 0;
    std::size_t record = 0; // a bit stream's track record
    // Where each nibble starts within the track: the 14 of the address field,
    // and the 349 of the data field (prologue 0-2, the 343 data nibbles 3-345,
    // epilogue 346-348).
    std::array<std::size_t, 14> address{};
    std::array<std::size_t, 349> data_field{};

    std::size_t data_nibble(std::size_t index) const { return data_field[3 + index]; }
};

// A file in one form, and where it keeps every copy of every sector.
struct FormImage {
    Bytes file;
    std::vector<SectorPlace> places;
};

// Every copy of `sector`, in the order the writer placed them.
std::vector<const SectorPlace*> places_of(const FormImage& image, SectorId sector);

// The nibble that starts at `start` in the place's track, and writing one
// there (8 bits, wrapping at the end of the track).
unsigned char nibble_at(const Bytes& file, const SectorPlace& place, std::size_t start);
void put_nibble(Bytes& file, const SectorPlace& place, std::size_t start, unsigned char value);

// A mask over the file with a bit set for every bit that holds the data of
// one of `sectors`: the 256 bytes of a sector image, the 343 data nibbles of
// every copy on a track.
Bytes data_mask(const FormImage& image, const std::vector<SectorId>& sectors);

// The offsets of the bytes in which `before` and `after` differ outside the
// bits set in `mask`.
std::vector<std::size_t> offsets_changed_outside(const Bytes& before, const Bytes& after,
                                                 const Bytes& mask);

// The sectors whose content differs between two logical images.
std::vector<SectorId> changed_sectors(const Bytes& before, const Bytes& after);

// --- what a reader gives back ------------------------------------------------

// A file read back as a logical image.
struct ReadBack {
    // The first reason why the file or a sector could not be read; empty when
    // every sector was read.
    std::string error;
    Bytes image = Bytes(image_size);                            // unreadable sectors are 0
    std::vector<bool> readable = std::vector<bool>(560, false); // by track * 16 + sector
    std::vector<unsigned char> unused_pairs = std::vector<unsigned char>(560, 0);

    bool ok() const { return error.empty(); }
    bool is_readable(SectorId sector) const
    {
        return readable[static_cast<std::size_t>(sector.track) * 16
                        + static_cast<std::size_t>(sector.sector)];
    }
};

} // namespace test_support
