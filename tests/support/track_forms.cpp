/*
 * Spoils one copy of a sector in a synthetic nibble or bit-stream image, then stores the
 * bit-stream CRC anew so that the spoilt copy is the file's only flaw. Single-nibble damage
 * rewrites one nibble at a position taken from the writer's recorded place for that copy.
 * other_content instead decodes the copy, changes one data bit and encodes it again.
 */
#include "track_forms.hpp"

#include "form_internals.hpp"

#include <stdexcept>

namespace test_support {

using internals::is_bit_stream;
using internals::to_byte;
using internals::value_of_nibble;

// Only a bit-stream file whose stored CRC is not 0 gets a new one, computed over every byte after
// the first 12; a stored 0 means no CRC was kept, so it stays 0.
void refresh_crc(Bytes& file)
{
    if (is_bit_stream(file) && get_u32(file, 8) != 0) {
        put_u32(file, 8, crc32(std::span(file).subspan(12)));
    }
}

void damage_sector(FormImage& image, SectorId sector, Damage damage, std::size_t copy)
{
    const auto copies = places_of(image, sector);
    // A copy index past the sector's places is refused, and so is a place in a plain sector image,
    // which has no nibbles to spoil.
    if (copy >= copies.size() || copies[copy]->medium == Medium::sector_image) {
        throw std::invalid_argument("no such copy of the sector on a track");
    }
    const SectorPlace& place = *copies[copy];
    Bytes& file = image.file;
    switch (damage) {
    case Damage::invalid_data_nibble:
        put_nibble(file, place, place.data_nibble(100), 0xAA);
        break;
    case Damage::wrong_checksum: {
        // The checksum nibble follows the 342 data nibbles. Its 6-bit value is flipped in the
        // lowest bit and encoded again, so it is still a valid nibble but no longer matches the
        // data.
        const int value = value_of_nibble(nibble_at(file, place, place.data_nibble(342)));
        put_nibble(file, place, place.data_nibble(342),
                   data_nibbles[static_cast<std::size_t>(value ^ 1)]);
        break;
    }
    case Damage::no_data_prologue:
        put_nibble(file, place, place.data_field[2], 0xAE);
        break;
    case Damage::no_data_epilogue:
        put_nibble(file, place, place.data_field[346], 0xDF);
        break;
    case Damage::no_address_field:
        put_nibble(file, place, place.address[2], 0x97);
        break;
    case Damage::other_content: {
        // Reads all 343 nibbles of this copy and decodes them. It flips bit 0 of the first data
        // byte and encodes again with the same unused pairs, so the copy still checks out but
        // holds other bytes than its twin.
        DataNibbles nibbles{};
        for (std::size_t k = 0; k < nibbles.size(); ++k) {
            nibbles[k] = nibble_at(file, place, place.data_nibble(k));
        }
        auto decoded = decode_6_and_2(nibbles);
        if (!decoded) {
            throw std::invalid_argument("the copy does not decode");
        }
        decoded->data[0] = to_byte(decoded->data[0] ^ 0x01U);
        nibbles = encode_6_and_2(decoded->data, decoded->unused_pairs);
        for (std::size_t k = 0; k < nibbles.size(); ++k) {
            put_nibble(file, place, place.data_nibble(k), nibbles[k]);
        }
        break;
    }
    }
    refresh_crc(file);
}

} // namespace test_support
