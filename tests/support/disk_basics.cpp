/*
 * Holds the shared disk helpers behind every image form: sector numbering, moving sectors between
 * logical order and order B, the 4-and-4 and 6-and-2 nibble codecs, address fields, CRC-32 and
 * little-endian integers. The writers build fields with these codecs, and each records the
 * SectorPlace of every sector it writes. nibble_at and put_nibble then read or patch a sector's
 * nibbles through those places, whether the track is stored as bytes or as bits. data_mask and
 * offsets_changed_outside check that such a patch touched nothing but the data nibbles of the
 * chosen sectors.
 */
#include "disk_basics.hpp"

#include "form_internals.hpp"

#include <algorithm>
#include <stdexcept>

namespace test_support {

using internals::bit_at;
using internals::logical_offset;
using internals::order_b_position;
using internals::to_byte;
using internals::value_of_nibble;

// encode_6_and_2 looks up each 6-bit value, 0 to 63, by its index here, so the table must keep
// exactly 64 entries.
const std::array<unsigned char, 64> data_nibbles = {
    0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB2, 0xB3,
    0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3,
    0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC,
    0xED, 0xEE, 0xEF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

namespace {

// Exchanges the two bits of a pair: data bit 0 is stored in the higher bit.
unsigned swap_pair(unsigned pair)
{
    // Example: 1 (01) becomes 2 (10). It is its own inverse, so the decoder undoes the swap with
    // the same call.
    return ((pair & 1U) << 1) | ((pair >> 1) & 1U);
}

} // namespace

// --- sectors and orders ----------------------------------------------------------

SectorId sector_of_offset(std::size_t offset)
{
    // The track is the whole number of tracks before the offset, and the sector is the sector
    // count taken modulo 16, so it restarts at each track.
    return {static_cast<int>(offset / track_size), static_cast<int>(offset / sector_size % 16)};
}

// Gives the index of `physical` in order_a_physical; a value not in the table yields the table's
// size.
int logical_sector_of(int physical)
{
    const auto* found = std::find(order_a_physical.begin(), order_a_physical.end(), physical);
    return static_cast<int>(found - order_a_physical.begin());
}

// Each 256-byte sector keeps its track and moves to order_b_position of its physical number; the
// result is as large as the input, which must cover every track.
Bytes to_order_b(const Bytes& logical)
{
    Bytes order_b(logical.size());
    for (int track = 0; track < track_count; ++track) {
        for (int sector = 0; sector < sectors_per_track; ++sector) {
            const auto from = static_cast<std::ptrdiff_t>(logical_offset({track, sector}));
            const auto to = static_cast<std::ptrdiff_t>(logical_offset(
                {track, order_b_position(order_a_physical[static_cast<std::size_t>(sector)])}));
            std::copy(logical.begin() + from, logical.begin() + from + 256, order_b.begin() + to);
        }
    }
    return order_b;
}

// The same mapping as to_order_b with source and target swapped, so from_order_b(to_order_b(x))
// gives x back.
Bytes from_order_b(const Bytes& order_b)
{
    Bytes logical(order_b.size());
    for (int track = 0; track < track_count; ++track) {
        for (int sector = 0; sector < sectors_per_track; ++sector) {
            const auto to = static_cast<std::ptrdiff_t>(logical_offset({track, sector}));
            const auto from = static_cast<std::ptrdiff_t>(logical_offset(
                {track, order_b_position(order_a_physical[static_cast<std::size_t>(sector)])}));
            std::copy(order_b.begin() + from, order_b.begin() + from + 256, logical.begin() + to);
        }
    }
    return logical;
}

// --- sector codec ----------------------------------------------------------------

std::array<unsigned char, 2> encode_4_and_4(unsigned char value)
{
    // The odd bits go into the first nibble and the even bits into the second, with every other
    // bit forced to 1 by 0xAA; for 0xFE that gives 0xFF then 0xFE.
    return {to_byte(((value >> 1) & 0x55U) | 0xAAU), to_byte((value & 0x55U) | 0xAAU)};
}

unsigned char decode_4_and_4(unsigned char first, unsigned char second)
{
    // Drops the forced bits; 0xFF and 0xFE give (0xAA) | (0x54) = 0xFE again.
    return to_byte(((first & 0x55U) << 1) | (second & 0x55U));
}

// Values 0-85 pack the swapped low pairs of bytes k, k+86 and k+172; values 86-341 hold each
// byte's top six bits. Each nibble encodes a value XORed with the one before it.
DataNibbles encode_6_and_2(const SectorData& sector, unsigned char unused_pairs)
{
    std::array<unsigned, 342> values{};
    for (std::size_t k = 0; k < 86; ++k) {
        unsigned value = swap_pair(sector[k] & 3U) | (swap_pair(sector[k + 86] & 3U) << 2);
        // For k of 84 or 85, k+172 is 256 or 257 and lies past the sector's end.
        if (k + 172 < 256) {
            value |= swap_pair(sector[k + 172] & 3U) << 4;
        } else {
            // Values 84 and 85 have no third data byte: their top pair is one
            // of the unused pairs.
            value |= ((unsigned{unused_pairs} >> (2 * (k - 84))) & 3U) << 4;
        }
        values[k] = value;
    }
    for (std::size_t i = 0; i < 256; ++i) {
        values[86 + i] = sector[i] >> 2U;
    }
    DataNibbles nibbles{};
    // Starting at 0 leaves the first nibble encoding values[0] itself.
    unsigned previous = 0;
    for (std::size_t j = 0; j < values.size(); ++j) {
        nibbles[j] = data_nibbles[values[j] ^ previous];
        previous = values[j];
    }
    // The 343rd nibble carries the last value, which the decoder's running XOR must match.
    nibbles[342] = data_nibbles[previous];
    return nibbles;
}

// A running XOR undoes the chaining. The result is empty when any nibble has no value or the final
// nibble disagrees with the running XOR.
std::optional<DecodedSector> decode_6_and_2(const DataNibbles& nibbles)
{
    std::array<unsigned, 342> values{};
    unsigned running = 0;
    for (std::size_t j = 0; j < values.size(); ++j) {
        const int value = value_of_nibble(nibbles[j]);
        if (value < 0) {
            return std::nullopt;
        }
        running ^= static_cast<unsigned>(value);
        values[j] = running;
    }
    if (value_of_nibble(nibbles[342]) != static_cast<int>(running)) {
        return std::nullopt;
    }
    DecodedSector decoded{};
    for (std::size_t i = 0; i < 256; ++i) {
        // Byte i's low pair is pair i/86 of value i%86; for i = 200 that is value 28, shifted
        // right by 4.
        const unsigned low = swap_pair((values[i % 86] >> (2 * (i / 86))) & 3U);
        decoded.data[i] = to_byte((values[86 + i] << 2) | low);
    }
    // Reads back the two top pairs that encode_6_and_2 filled from unused_pairs, bits 0-1 from
    // value 84 and bits 2-3 from value 85, so that decoding and then encoding gives the same
    // nibbles.
    decoded.unused_pairs = to_byte(((values[84] >> 4) & 3U) | (((values[85] >> 4) & 3U) << 2));
    return decoded;
}

// Packs the swapped low pairs of bytes 0 and 1 in the layout that encode_6_and_2's unused_pairs
// argument expects.
unsigned char wrapped_unused_pairs(const SectorData& sector)
{
    return to_byte(swap_pair(sector[0] & 3U) | (swap_pair(sector[1] & 3U) << 2));
}

// Volume, track, physical sector and their XOR, each 4-and-4 encoded, sit between a fixed 3-byte
// prologue and a fixed 3-byte epilogue, 14 bytes in all. Track and sector are cut to a byte.
std::array<unsigned char, 14> address_field(unsigned char volume, int track, int physical)
{
    const auto t = to_byte(static_cast<unsigned>(track));
    const auto p = to_byte(static_cast<unsigned>(physical));
    const auto v = encode_4_and_4(volume);
    const auto tr = encode_4_and_4(t);
    const auto s = encode_4_and_4(p);
    const auto c = encode_4_and_4(to_byte(volume ^ t ^ p));
    return {0xD5, 0xAA, 0x96, v[0], v[1], tr[0], tr[1], s[0], s[1], c[0], c[1], 0xDE, 0xAA, 0xEB};
}

// Nothing checks bounds: `logical` must reach past the sector's 256 bytes.
SectorData sector_data(const Bytes& logical, SectorId sector)
{
    SectorData data{};
    const auto from = static_cast<std::ptrdiff_t>(logical_offset(sector));
    std::copy(logical.begin() + from, logical.begin() + from + 256, data.begin());
    return data;
}

// A bitwise CRC-32 with reflected polynomial 0xEDB88320, starting from all ones and inverted at
// the end.
std::uint32_t crc32(std::span<const unsigned char> bytes)
{
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
        }
    }
    return crc ^ 0xFFFFFFFFU;
}

std::uint16_t get_u16(const Bytes& file, std::size_t offset)
{
    // Little-endian; at() throws std::out_of_range when the file is too short.
    return static_cast<std::uint16_t>(file.at(offset) | (file.at(offset + 1) << 8));
}

std::uint32_t get_u32(const Bytes& file, std::size_t offset)
{
    return static_cast<std::uint32_t>(get_u16(file, offset))
           | (static_cast<std::uint32_t>(get_u16(file, offset + 2)) << 16);
}

void put_u16(Bytes& file, std::size_t offset, std::uint16_t value)
{
    file.at(offset) = to_byte(value);
    file.at(offset + 1) = to_byte(static_cast<unsigned>(value) >> 8);
}

void put_u32(Bytes& file, std::size_t offset, std::uint32_t value)
{
    put_u16(file, offset, static_cast<std::uint16_t>(value & 0xFFFFU));
    put_u16(file, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// --- places ------------------------------------------------------------------------

std::vector<const SectorPlace*> places_of(const FormImage& image, SectorId sector)
{
    std::vector<const SectorPlace*> found;
    for (const SectorPlace& place : image.places) {
        if (place.sector == sector) {
            found.push_back(&place);
        }
    }
    return found;
}

unsigned char nibble_at(const Bytes& file, const SectorPlace& place, std::size_t start)
{
    // Nibble tracks hold one nibble per byte. For bit streams, `start` is a bit index, and eight
    // bits are read most significant first, wrapping at track_length, so a nibble split by the
    // track's end is read whole.
    if (place.medium == Medium::nibble_track) {
        return file.at(place.offset + start % place.track_length);
    }
    if (place.medium != Medium::bit_stream) {
        throw std::invalid_argument("a sector image has no nibbles");
    }
    unsigned value = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        value =
            (value << 1) | (bit_at(file, place.offset, (start + k) % place.track_length) ? 1U : 0U);
    }
    return to_byte(value);
}

void put_nibble(Bytes& file, const SectorPlace& place, std::size_t start, unsigned char value)
{
    // Only the target byte, or for bit streams only its eight bits, is changed; neighbouring bits
    // in shared bytes keep their values.
    if (place.medium == Medium::nibble_track) {
        file.at(place.offset + start % place.track_length) = value;
        return;
    }
    if (place.medium != Medium::bit_stream) {
        throw std::invalid_argument("a sector image has no nibbles");
    }
    for (std::size_t k = 0; k < 8; ++k) {
        const std::size_t bit = (start + k) % place.track_length;
        unsigned char& byte = file.at(place.offset + bit / 8);
        const unsigned mask = 0x80U >> (bit % 8);
        byte =
            ((unsigned{value} >> (7 - k)) & 1U) != 0 ? to_byte(byte | mask) : to_byte(byte & ~mask);
    }
}

// Sector images mask 256 bytes. Nibble tracks mask the 343 data nibble bytes. Bit streams mask
// single bits, so unmasked bits that share a byte with data still count as outside.
Bytes data_mask(const FormImage& image, const std::vector<SectorId>& sectors)
{
    Bytes mask(image.file.size(), 0);
    for (const SectorPlace& place : image.places) {
        if (std::find(sectors.begin(), sectors.end(), place.sector) == sectors.end()) {
            continue;
        }
        switch (place.medium) {
        case Medium::sector_image:
            std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(place.offset), 256, 0xFF);
            break;
        case Medium::nibble_track:
            for (std::size_t k = 0; k < 343; ++k) {
                mask.at(place.offset + place.data_nibble(k)) = 0xFF;
            }
            break;
        case Medium::bit_stream:
            for (std::size_t k = 0; k < 343; ++k) {
                for (std::size_t b = 0; b < 8; ++b) {
                    const std::size_t bit = (place.data_nibble(k) + b) % place.track_length;
                    unsigned char& byte = mask.at(place.offset + bit / 8);
                    byte = to_byte(byte | (0x80U >> (bit % 8)));
                }
            }
            break;
        }
    }
    return mask;
}

std::vector<std::size_t> offsets_changed_outside(const Bytes& before, const Bytes& after,
                                                 const Bytes& mask)
{
    std::vector<std::size_t> offsets;
    // Only the common length is compared, so bytes added or dropped at the end are not reported,
    // and `mask` must be at least that long.
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (((before[i] ^ after[i]) & ~mask.at(i) & 0xFF) != 0) {
            offsets.push_back(i);
        }
    }
    return offsets;
}

// Compares each sector's 256 bytes; both images must cover every track.
std::vector<SectorId> changed_sectors(const Bytes& before, const Bytes& after)
{
    std::vector<SectorId> sectors;
    for (int track = 0; track < track_count; ++track) {
        for (int sector = 0; sector < sectors_per_track; ++sector) {
            if (sector_data(before, {track, sector}) != sector_data(after, {track, sector})) {
                sectors.push_back({track, sector});
            }
        }
    }
    return sectors;
}

} // namespace test_support
