/*
 * Builds test disk files in several forms from a logical image, records where each copy of each
 * sector lands, damages chosen copies, and reads files back into a logical image. Nibble and
 * bit-stream writers go through track_stream, which lays out one revolution as a list of nibbles.
 * nibble_track or bit_track then rotates that list into a circular track and turns each field's
 * list indexes into track positions kept in SectorPlace. Readers run the other way:
 * byte_track_nibbles or bit_track_nibbles turn a track back into nibbles, sectors_on_track finds
 * and decodes the fields, and take_track merges the copies into a ReadBack. Writing, damaging and
 * reading all share the 6-and-2 and 4-and-4 codecs, so a change to one direction must be matched
 * in the other.
 */
#include "disk_form_writers.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

namespace test_support {

// The index of each entry is the 6-bit value the nibble encodes. encode_6_and_2 indexes this array
// and value_of_nibble searches it, so reordering it changes every encoded sector.
const std::array<unsigned char, 64> data_nibbles = {
    0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB2, 0xB3,
    0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3,
    0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC,
    0xED, 0xEE, 0xEF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

namespace {

constexpr unsigned char sync_byte = 0xFF;
constexpr std::size_t address_length = 14;
constexpr std::size_t data_field_length = 349;
// A version-1 track record takes this many bytes: v1_stream_bytes of bits, then the byte count,
// bit count and splice fields that write_bit_stream puts at record offsets 6646, 6648 and 6650.
constexpr std::size_t v1_record_size = 6656;
constexpr std::size_t v1_stream_bytes = 6646;
// Version-2 track data is addressed and sized in blocks of this many bytes, and the FLUX chunk
// must start on such a boundary.
constexpr std::size_t block_size = 512;
constexpr std::array<unsigned char, 3> data_prologue = {0xD5, 0xAA, 0xAD};
constexpr std::array<unsigned char, 3> epilogue = {0xDE, 0xAA, 0xEB};

// Keeps only the low 8 bits, so 0x1FE becomes 0xFE.
unsigned char to_byte(unsigned value)
{
    return static_cast<unsigned char>(value & 0xFFU);
}

// Index into ReadBack's per-sector vectors, track * 16 + sector: track 2 sector 3 is 35.
std::size_t index_of(SectorId sector)
{
    return static_cast<std::size_t>(sector.track) * sectors_per_track
           + static_cast<std::size_t>(sector.sector);
}

// Offset of a logical sector's 256 bytes in the image: track 2 sector 3 starts at 2*4096 + 3*256 =
// 8960.
std::size_t logical_offset(SectorId sector)
{
    return static_cast<std::size_t>(sector.track) * track_size
           + static_cast<std::size_t>(sector.sector) * sector_size;
}

// The 6-bit value of a data nibble, or -1 for any other byte.
int value_of_nibble(unsigned char nibble)
{
    // Linear search; the position found is the 6-bit value, so the array order defines the code.
    const auto* found = std::find(data_nibbles.begin(), data_nibbles.end(), nibble);
    return found == data_nibbles.end() ? -1 : static_cast<int>(found - data_nibbles.begin());
}

// Exchanges the two bits of a pair: data bit 0 is stored in the higher bit.
unsigned swap_pair(unsigned pair)
{
    // Example: pair 0b01 becomes 0b10. Applying it twice restores the pair, which is why the
    // encoder and the decoder both call it.
    return ((pair & 1U) << 1) | ((pair >> 1) & 1U);
}

// The order-B track position that holds a physical sector; to_order_b, from_order_b and
// write_order_b all map through it. Physical 13, for example, is at position 14.
int order_b_position(int physical)
{
    const auto* found = std::find(order_b_physical.begin(), order_b_physical.end(), physical);
    return static_cast<int>(found - order_b_physical.begin());
}

// Does not resize: the caller must already have made room, as write_two_img and the INFO creator
// field do.
void put_text(Bytes& file, std::size_t offset, std::string_view text)
{
    std::copy(text.begin(), text.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}

void append_text(Bytes& file, std::string_view text)
{
    file.insert(file.end(), text.begin(), text.end());
}

// Grows the file by four bytes and stores the value there little-endian through put_u32.
void append_u32(Bytes& file, std::uint32_t value)
{
    file.resize(file.size() + 4);
    put_u32(file, file.size() - 4, value);
}

std::uint32_t to_u32(std::size_t value)
{
    return static_cast<std::uint32_t>(value);
}

std::uint16_t to_u16(std::size_t value)
{
    return static_cast<std::uint16_t>(value);
}

// Accepts either version tag. refresh_crc and read_bit_stream call this before touching the CRC at
// offset 8, which is why at least 12 bytes are required.
bool is_bit_stream(const Bytes& file)
{
    return file.size() >= 12 && file[0] == 'W' && file[1] == 'O' && file[2] == 'Z'
           && (file[3] == '1' || file[3] == '2');
}

// --- tracks as lists of nibbles -------------------------------------------------

struct TrackNibble {
    unsigned char value;
    bool sync; // followed by two 0 bits in a bit stream
};

// Where a sector's fields begin in a list of nibbles.
struct StreamField {
    int physical;
    // An index into TrackStream::nibbles, not a track position: address is the first of the 14
    // address nibbles, and data is the first of the three data-prologue nibbles.
    std::size_t address;
    std::size_t data;
};

struct TrackStream {
    std::vector<TrackNibble> nibbles;
    std::vector<StreamField> fields;
};

// Marks each nibble as sync, so bit_track follows it with two zero bits and it takes 10 bits
// instead of 8.
void append_sync(std::vector<TrackNibble>& nibbles, std::size_t count)
{
    nibbles.insert(nibbles.end(), count, TrackNibble{sync_byte, true});
}

// One revolution of a track: leading sync, then the 16 sectors in ascending
// physical order from `first_physical`, each as address field, gap, data
// field, gap.
TrackStream track_stream(const Bytes& logical, int track, const TrackOptions& options,
                         int first_physical, std::size_t leading_sync)
{
    TrackStream stream;
    append_sync(stream.nibbles, leading_sync);
    for (int k = 0; k < sectors_per_track; ++k) {
        // Physical numbers wrap modulo 16, so first_physical 5 lays out 5 to 15 and then 0 to 4.
        // Each sector's bytes come from the logical sector that order A assigns to that physical
        // number.
        const int physical = (first_physical + k) % sectors_per_track;
        const SectorData data = sector_data(logical, {track, logical_sector_of(physical)});
        // This choice only sets the two spare bit pairs of values 84 and 85; with the other
        // setting both pairs are 0.
        const unsigned char unused =
            options.unused_pairs == UnusedPairs::wrapped ? wrapped_unused_pairs(data) : 0;
        // The address index is taken before the address nibbles are pushed, so it names the first
        // of them.
        StreamField field{physical, stream.nibbles.size(), 0};
        for (const unsigned char nibble : address_field(options.layout.volume, track, physical)) {
            stream.nibbles.push_back({nibble, false});
        }
        append_sync(stream.nibbles, options.layout.gap2);
        // Pointing at the first prologue nibble makes data_field indexes 0-2 the prologue and
        // 3-345 the data nibbles, matching SectorPlace.
        field.data = stream.nibbles.size();
        for (const unsigned char nibble : data_prologue) {
            stream.nibbles.push_back({nibble, false});
        }
        for (const unsigned char nibble : encode_6_and_2(data, unused)) {
            stream.nibbles.push_back({nibble, false});
        }
        for (const unsigned char nibble : epilogue) {
            stream.nibbles.push_back({nibble, false});
        }
        append_sync(stream.nibbles, options.layout.gap3);
        // Fields are kept in writing order, so fields[0] is the sector with first_physical.
        stream.fields.push_back(field);
    }
    return stream;
}

// The place of a field whose nibbles start at position(index) in its track.
SectorPlace track_place(int track, const StreamField& field, Medium medium,
                        std::size_t track_length,
                        const std::function<std::size_t(std::size_t)>& position)
{
    // `position` maps a list index to a track position in bytes or bits; it is called once for
    // each of the 14 address nibbles and the 349 data-field nibbles.
    SectorPlace place;
    place.sector = {track, logical_sector_of(field.physical)};
    place.physical_sector = field.physical;
    place.medium = medium;
    place.track_length = track_length;
    for (std::size_t k = 0; k < address_length; ++k) {
        place.address[k] = position(field.address + k);
    }
    for (std::size_t k = 0; k < data_field_length; ++k) {
        place.data_field[k] = position(field.data + k);
    }
    return place;
}

// The sector of this track that must run past the track's end, if any.
std::optional<int> wrapped_physical(const TrackOptions& options, int track)
{
    // Only the first entry naming this track counts. Its logical sector is turned into a physical
    // number because the stream's fields are keyed by physical sector.
    for (const SectorId& sector : options.wrapped) {
        if (sector.track == track) {
            return order_a_physical.at(static_cast<std::size_t>(sector.sector));
        }
    }
    return std::nullopt;
}

struct BuiltTrack {
    Bytes bytes;                     // a nibble track
    std::vector<bool> bits;          // a bit stream
    std::vector<SectorPlace> places; // offsets still 0
};

BuiltTrack nibble_track(const Bytes& logical, int track, const NibbleOptions& options)
{
    // With a repeated sector the track begins at that sector's physical number, so the sector is
    // fields[0] and its copy can form the track's tail.
    const int first_physical =
        options.repeated_sector
            ? order_a_physical.at(static_cast<std::size_t>(*options.repeated_sector))
            : 0;
    const TrackStream stream =
        track_stream(logical, track, options, first_physical, options.layout.leading_sync);
    const std::size_t length = options.track_length;
    // The repeated start: leading sync, the first sector and the gap after it.
    const std::size_t repeated = options.repeated_sector ? stream.fields[1].address : 0;
    // Without this check the resize below would cut nibbles off the end of the stream instead of
    // padding it.
    if (stream.nibbles.size() + repeated > length) {
        throw std::invalid_argument("the sectors do not fit on a nibble track");
    }
    Bytes unrotated;
    for (const TrackNibble& nibble : stream.nibbles) {
        unrotated.push_back(nibble.value);
    }
    // Pads with sync up to the start of the repeated copy, so the copy ends at the track's last
    // byte and runs into the original start when the track wraps.
    unrotated.resize(length - repeated, sync_byte);
    for (std::size_t i = 0; i < repeated; ++i) {
        unrotated.push_back(stream.nibbles[i].value);
    }

    // Each copy of a field with the position of its list's index 0.
    std::vector<std::pair<StreamField, std::size_t>> copies;
    for (const StreamField& field : stream.fields) {
        copies.emplace_back(field, 0);
    }
    if (options.repeated_sector) {
        copies.emplace_back(stream.fields[0], length - repeated);
    }

    std::size_t rotation = 0;
    if (const auto physical = wrapped_physical(options, track)) {
        for (const auto& [field, base] : copies) {
            if (field.physical == *physical) {
                // Puts the track's end at data nibble 170 of the chosen copy (3 prologue nibbles
                // plus 170), so its data field straddles the end and a reader must wrap to decode
                // it. With a repeated sector the first match, the original copy, is used.
                rotation = base + field.data + 3 + 170;
                break;
            }
        }
    }
    BuiltTrack built;
    built.bytes.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        // File byte i holds unrotated byte i + rotation, so unrotated position p ends up at (p -
        // rotation) mod length, which the lambda below computes. Example: with length 6656 and
        // rotation 1000, unrotated 500 is at 6156.
        built.bytes[i] = unrotated[(i + rotation) % length];
    }
    for (const auto& [field, base] : copies) {
        built.places.push_back(track_place(track, field, Medium::nibble_track, length,
                                           [&, base = base](std::size_t index) {
                                               return (base + index + length - rotation) % length;
                                           }));
    }
    return built;
}

// A track as a bit stream: sync bytes of 10 bits, other nibbles of 8. Tracks
// differ in their leading sync, so that their bit counts differ too and are
// not all multiples of 8. A second record of a track starts half a
// revolution later.
BuiltTrack bit_track(const Bytes& logical, int track, const BitStreamOptions& options,
                     bool second_record)
{
    // Leading sync grows by track % 5: track 7 gets two more sync nibbles, which is 20 more bits.
    const TrackStream stream =
        track_stream(logical, track, options, 0,
                     options.layout.leading_sync + static_cast<std::size_t>(track % 5));
    // Stream indexes of the data nibbles that get an extra 0 bit in front of them.
    std::set<std::size_t> loose;
    for (const LooseNibble& nibble : options.loose_nibbles) {
        if (nibble.sector.track != track) {
            continue;
        }
        const int physical = order_a_physical.at(static_cast<std::size_t>(nibble.sector.sector));
        for (const StreamField& field : stream.fields) {
            if (field.physical == physical) {
                // Every field with that physical number gets the loose nibble; the + 3 skips the
                // data prologue.
                loose.insert(field.data + 3 + nibble.nibble);
            }
        }
    }
    std::vector<bool> unrotated;
    std::vector<std::size_t> starts;
    for (std::size_t j = 0; j < stream.nibbles.size(); ++j) {
        if (loose.contains(j)) {
            // The extra zero comes before the nibble's recorded start. Places therefore still
            // point at the nibble itself, but the reader measures 9 bits from the previous start
            // and reports "data nibbles not 8 bits apart".
            unrotated.push_back(false);
        }
        // starts[j] is where nibble j begins in the unrotated bits; the places lambda maps through
        // it, because bit offsets are not simply 8 times the index.
        starts.push_back(unrotated.size());
        for (int bit = 7; bit >= 0; --bit) {
            unrotated.push_back(((stream.nibbles[j].value >> bit) & 1) != 0);
        }
        if (stream.nibbles[j].sync) {
            unrotated.push_back(false);
            unrotated.push_back(false);
        }
    }
    const std::size_t length = unrotated.size();
    std::size_t rotation = 0;
    if (const auto physical = wrapped_physical(options, track)) {
        for (const StreamField& field : stream.fields) {
            if (field.physical == *physical) {
                // Three bits into a nibble, so that the end of the track
                // splits the nibble too.
                rotation = starts[field.data + 3 + 170] + 3;
            }
        }
    }
    if (second_record) {
        // Shifts the second record by half a revolution plus 5 bits on top of any wrap rotation.
        // Example: length 50000 and rotation 0 give 25005.
        rotation = (rotation + length / 2 + 5) % length;
    }
    BuiltTrack built;
    built.bits.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        built.bits[i] = unrotated[(i + rotation) % length];
    }
    for (const StreamField& field : stream.fields) {
        built.places.push_back(
            track_place(track, field, Medium::bit_stream, length, [&](std::size_t index) {
                // The same inverse mapping as on a nibble track, but through starts, since nibbles
                // here are 8 or 10 bits long.
                return (starts[index] + length - rotation) % length;
            }));
    }
    return built;
}

// The bits packed most significant first into `byte_length` bytes. The bits
// after the last one in its byte are 1, the bytes after it 0: neither belongs
// to the track, and a patch must leave both as they are.
Bytes pack_bits(const std::vector<bool>& bits, std::size_t byte_length)
{
    Bytes bytes(byte_length, 0);
    // Example: 13 bits use two bytes, and bits 13 to 15 of the second byte are set to 1 by the i
    // >= bits.size() test; bytes past `used` stay 0.
    const std::size_t used = (bits.size() + 7) / 8;
    for (std::size_t i = 0; i < used * 8; ++i) {
        if (i >= bits.size() || bits[i]) {
            bytes[i / 8] = to_byte(bytes[i / 8] | (0x80U >> (i % 8)));
        }
    }
    return bytes;
}

// A four-character id and then a little-endian size; TRKS passes 0 and write_bit_stream patches
// its size at offset 252 afterwards.
void append_chunk_header(Bytes& file, std::string_view id, std::size_t size)
{
    append_text(file, id);
    append_u32(file, to_u32(size));
}

// --- reading tracks -------------------------------------------------------------

struct NibbleAt {
    unsigned char value;
    std::size_t start; // within the track
};

// The nibbles of a track in the order a reader meets them, and the range of
// indexes at which a field may begin, so that each field is met once.
struct NibbleSequence {
    std::vector<NibbleAt> nibbles;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t track_length = 0;
    bool bits = false;
};

NibbleSequence byte_track_nibbles(const Bytes& file, std::size_t offset, std::size_t length)
{
    NibbleSequence sequence;
    // Reads 2*length + 512 nibbles, so a field that starts before index `length` can be read past
    // the track's end. begin to end spans one revolution, so each field start is tried only once.
    for (std::size_t i = 0; i < 2 * length + 512; ++i) {
        sequence.nibbles.push_back({file[offset + i % length], i % length});
    }
    sequence.begin = 0;
    sequence.end = length;
    sequence.track_length = length;
    return sequence;
}

bool bit_at(const Bytes& file, std::size_t offset, std::size_t bit)
{
    // Bit n of the track, counted most significant first from `offset`, the same order pack_bits
    // uses.
    return ((file[offset + bit / 8] >> (7 - bit % 8)) & 1) != 0;
}

// Nibbles as a drive's controller latches them: zero bits before a nibble are
// skipped, and a nibble is complete when its top bit is set. Three
// revolutions; fields are taken from the second, where sync has aligned the
// reading.
NibbleSequence bit_track_nibbles(const Bytes& file, std::size_t offset, std::size_t bit_count)
{
    NibbleSequence sequence;
    sequence.track_length = bit_count;
    sequence.bits = true;
    // Shift register for the nibble being latched; 0 means no nibble has started.
    unsigned reg = 0;
    std::size_t start = 0;
    std::size_t start_turn = 0;
    bool begin_set = false;
    bool end_set = false;
    for (std::size_t i = 0; i < 3 * bit_count; ++i) {
        const std::size_t n = i % bit_count;
        const bool bit = bit_at(file, offset, n);
        // Zero bits are dropped until a 1 arrives, which is how the two zero bits after each sync
        // nibble, and any loose bit, are skipped. The nibble's start is the bit position of that
        // 1.
        if (reg == 0) {
            if (!bit) {
                continue;
            }
            start = n;
            // The revolution, 0 to 2, in which this nibble's first bit lies.
            start_turn = i / bit_count;
        }
        reg = (reg << 1) | (bit ? 1U : 0U);
        // The nibble is complete once its first 1 bit has moved up to bit 7, eight bits after it
        // arrived.
        if ((reg & 0x80U) != 0) {
            // begin is the first nibble that starts in the second revolution; by then sync has
            // realigned the reading.
            if (start_turn == 1 && !begin_set) {
                sequence.begin = sequence.nibbles.size();
                begin_set = true;
            }
            if (start_turn == 2 && !end_set) {
                sequence.end = sequence.nibbles.size();
                end_set = true;
            }
            sequence.nibbles.push_back({to_byte(reg), start});
            reg = 0;
        }
    }
    // If no nibble starts in the third revolution, the whole sequence counts as the range to
    // search.
    if (!end_set) {
        sequence.end = sequence.nibbles.size();
    }
    return sequence;
}

// One copy of a sector found on a track.
struct Occurrence {
    int physical = 0;
    std::string problem; // empty when it decoded
    DecodedSector sector{};
};

bool holds_at(const NibbleSequence& sequence, std::size_t index,
              std::initializer_list<unsigned char> nibbles)
{
    // Reports false instead of reading past the sequence, so matches near the end simply fail.
    if (index + nibbles.size() > sequence.nibbles.size()) {
        return false;
    }
    std::size_t k = index;
    for (const unsigned char nibble : nibbles) {
        if (sequence.nibbles[k++].value != nibble) {
            return false;
        }
    }
    return true;
}

// Every sector of `track` whose address field is sound, with its data field
// decoded or the reason it is not.
std::vector<Occurrence> sectors_on_track(const NibbleSequence& sequence, int track)
{
    std::vector<Occurrence> found;
    const auto& nibbles = sequence.nibbles;
    for (std::size_t i = sequence.begin; i < sequence.end; ++i) {
        // Looks for the address prologue that address_field writes, and needs all 14 address
        // nibbles to be present.
        if (!holds_at(sequence, i, {0xD5, 0xAA, 0x96}) || i + address_length > nibbles.size()) {
            continue;
        }
        // Decodes the 4-and-4 pair at offsets k and k+1 of the address field.
        const auto value = [&](std::size_t k) {
            return decode_4_and_4(nibbles[i + k].value, nibbles[i + k + 1].value);
        };
        const unsigned volume = value(3);
        const unsigned field_track = value(5);
        const unsigned physical = value(7);
        // Rejects a bad XOR checksum, a missing DE AA (the EB is not checked), another track's
        // field, or a physical number of 16 or more. A rejected field produces no Occurrence at
        // all.
        if ((volume ^ field_track ^ physical) != value(9)
            || !holds_at(sequence, i + 11, {0xDE, 0xAA}) || static_cast<int>(field_track) != track
            || physical >= 16) {
            continue;
        }
        Occurrence occurrence;
        occurrence.physical = static_cast<int>(physical);
        std::optional<std::size_t> data;
        // The data prologue must appear within 128 nibbles after the address field. Meeting
        // another address prologue first means this sector has no data field of its own.
        for (std::size_t j = i + address_length; j < i + address_length + 128; ++j) {
            if (holds_at(sequence, j, {0xD5, 0xAA, 0x96})) {
                break;
            }
            if (holds_at(sequence, j, {0xD5, 0xAA, 0xAD})) {
                data = j;
                break;
            }
        }
        // The copy is still recorded, so take_track reports the problem instead of "not found".
        if (!data || *data + data_field_length > nibbles.size()) {
            occurrence.problem = "no data field";
            found.push_back(occurrence);
            continue;
        }
        DataNibbles encoded{};
        for (std::size_t k = 0; k < encoded.size(); ++k) {
            encoded[k] = nibbles[*data + 3 + k].value;
            // Bit streams only: each data nibble must start 8 bits after the previous one, modulo
            // the track length. Example: on a 50000-bit track, starts 49996 and 4 give (4 + 50000
            // - 49996) % 50000 = 8.
            if (sequence.bits && k > 0) {
                const std::size_t previous = nibbles[*data + 2 + k].start;
                const std::size_t distance =
                    (nibbles[*data + 3 + k].start + sequence.track_length - previous)
                    % sequence.track_length;
                if (distance != 8) {
                    // Later checks in this function overwrite `problem`, so the last problem found
                    // is the one reported; the data is still decoded when possible.
                    occurrence.problem = "data nibbles not 8 bits apart";
                }
            }
        }
        // Only DE AA is checked at nibble 346; the third epilogue nibble may differ.
        if (!holds_at(sequence, *data + 346, {0xDE, 0xAA})) {
            occurrence.problem = "no DE AA after the data";
        }
        const auto decoded = decode_6_and_2(encoded);
        if (!decoded) {
            occurrence.problem = "data field does not decode";
        } else {
            occurrence.sector = *decoded;
        }
        found.push_back(occurrence);
    }
    return found;
}

// Keeps only the first error, so the message names the earliest sector that failed in reading
// order.
void fail(ReadBack& read, const std::string& problem)
{
    if (read.error.empty()) {
        read.error = problem;
    }
}

// Takes each sector of `track` from its copies: `primary` must hold it, and
// every copy anywhere must read the same.
void take_track(ReadBack& read, int track, const std::vector<Occurrence>& primary,
                const std::vector<Occurrence>& others)
{
    // Loops over physical numbers but names each sector by its logical number.
    for (int physical = 0; physical < sectors_per_track; ++physical) {
        const SectorId sector{track, logical_sector_of(physical)};
        const std::string name =
            "track " + std::to_string(track) + " sector " + std::to_string(sector.sector);
        std::vector<const Occurrence*> copies;
        bool in_primary = false;
        // Every match is kept: a repeated sector on a nibble track gives two copies in the
        // primary.
        for (const Occurrence& occurrence : primary) {
            if (occurrence.physical == physical) {
                copies.push_back(&occurrence);
                in_primary = true;
            }
        }
        for (const Occurrence& occurrence : others) {
            if (occurrence.physical == physical) {
                copies.push_back(&occurrence);
            }
        }
        // Copies found only in the other records are not enough.
        if (!in_primary) {
            fail(read, name + ": not found");
            continue;
        }
        bool good = true;
        // Each copy, including duplicates in the primary, must have no problem and the same data
        // as the first. unused_pairs is not compared. The first failure ends this sector.
        for (const Occurrence* copy : copies) {
            if (!copy->problem.empty()) {
                fail(read, name + ": " + copy->problem);
                good = false;
                break;
            }
            if (copy->sector.data != copies.front()->sector.data) {
                fail(read, name + ": copies differ");
                good = false;
                break;
            }
        }
        if (!good) {
            continue;
        }
        // The sector is stored at its logical offset, and readable and unused_pairs are set only
        // here.
        std::copy(copies.front()->sector.data.begin(), copies.front()->sector.data.end(),
                  read.image.begin() + static_cast<std::ptrdiff_t>(logical_offset(sector)));
        read.readable[index_of(sector)] = true;
        read.unused_pairs[index_of(sector)] = copies.front()->sector.unused_pairs;
    }
}

ReadBack read_sector_image(const Bytes& file, bool order_b)
{
    ReadBack read;
    // Any other size is rejected outright and no sector is marked readable.
    if (file.size() != image_size) {
        read.error = "not " + std::to_string(image_size) + " bytes";
        return read;
    }
    read.image = order_b ? from_order_b(file) : file;
    // Sector images carry no checksums, so every sector counts as readable.
    std::fill(read.readable.begin(), read.readable.end(), true);
    return read;
}

} // namespace

// --- sectors and orders ----------------------------------------------------------

SectorId sector_of_offset(std::size_t offset)
{
    // Example: offset 4660 gives track 4660/4096 = 1 and sector 4660/256 % 16 = 2.
    return {static_cast<int>(offset / track_size), static_cast<int>(offset / sector_size % 16)};
}

int logical_sector_of(int physical)
{
    // The position of `physical` in order A: physical 13 gives logical sector 1.
    const auto* found = std::find(order_a_physical.begin(), order_a_physical.end(), physical);
    return static_cast<int>(found - order_a_physical.begin());
}

Bytes to_order_b(const Bytes& logical)
{
    Bytes order_b(logical.size());
    for (int track = 0; track < track_count; ++track) {
        for (int sector = 0; sector < sectors_per_track; ++sector) {
            const auto from = static_cast<std::ptrdiff_t>(logical_offset({track, sector}));
            // Example: logical 1 is physical 13, which is order-B position 14, so its bytes go to
            // track*4096 + 14*256.
            const auto to = static_cast<std::ptrdiff_t>(logical_offset(
                {track, order_b_position(order_a_physical[static_cast<std::size_t>(sector)])}));
            std::copy(logical.begin() + from, logical.begin() + from + 256, order_b.begin() + to);
        }
    }
    return order_b;
}

Bytes from_order_b(const Bytes& order_b)
{
    Bytes logical(order_b.size());
    for (int track = 0; track < track_count; ++track) {
        for (int sector = 0; sector < sectors_per_track; ++sector) {
            const auto to = static_cast<std::ptrdiff_t>(logical_offset({track, sector}));
            // Uses the same mapping as to_order_b with source and target swapped, so
            // from_order_b(to_order_b(x)) returns x.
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
    // The first nibble holds the odd bits shifted down and the second the even bits, each ORed
    // with 0xAA. Example: 0x11 becomes AA BB.
    return {to_byte(((value >> 1) & 0x55U) | 0xAAU), to_byte((value & 0x55U) | 0xAAU)};
}

unsigned char decode_4_and_4(unsigned char first, unsigned char second)
{
    // Example: AA BB gives ((0xAA & 0x55) << 1) | (0xBB & 0x55) = 0x11.
    return to_byte(((first & 0x55U) << 1) | (second & 0x55U));
}

DataNibbles encode_6_and_2(const SectorData& sector, unsigned char unused_pairs)
{
    std::array<unsigned, 342> values{};
    for (std::size_t k = 0; k < 86; ++k) {
        // Values 0 to 85 pack the swapped low pairs of bytes k, k+86 and k+172 into bits 1-0, 3-2
        // and 5-4.
        unsigned value = swap_pair(sector[k] & 3U) | (swap_pair(sector[k + 86] & 3U) << 2);
        if (k + 172 < 256) {
            value |= swap_pair(sector[k + 172] & 3U) << 4;
        } else {
            // Values 84 and 85 have no third data byte: their top pair is one
            // of the unused pairs.
            value |= ((unused_pairs >> (2 * (k - 84))) & 3U) << 4;
        }
        values[k] = value;
    }
    for (std::size_t i = 0; i < 256; ++i) {
        // Values 86 to 341 hold the top six bits of each byte in order.
        values[86 + i] = sector[i] >> 2U;
    }
    DataNibbles nibbles{};
    unsigned previous = 0;
    for (std::size_t j = 0; j < values.size(); ++j) {
        // Each nibble encodes the XOR of its value with the previous one, and the first is XORed
        // with 0.
        nibbles[j] = data_nibbles[values[j] ^ previous];
        previous = values[j];
    }
    // The checksum nibble is the last value, which is what the running XOR in decode_6_and_2
    // rebuilds.
    nibbles[342] = data_nibbles[previous];
    return nibbles;
}

std::optional<DecodedSector> decode_6_and_2(const DataNibbles& nibbles)
{
    std::array<unsigned, 342> values{};
    unsigned running = 0;
    // The running XOR undoes the chaining, giving back each original value.
    for (std::size_t j = 0; j < values.size(); ++j) {
        const int value = value_of_nibble(nibbles[j]);
        if (value < 0) {
            return std::nullopt;
        }
        running ^= static_cast<unsigned>(value);
        values[j] = running;
    }
    // The checksum must equal the final running value.
    if (value_of_nibble(nibbles[342]) != static_cast<int>(running)) {
        return std::nullopt;
    }
    DecodedSector decoded{};
    for (std::size_t i = 0; i < 256; ++i) {
        // Example: byte 200 takes its low pair from values[200 % 86 = 28], bits 5-4 (shift 2 *
        // (200/86) = 4).
        const unsigned low = swap_pair((values[i % 86] >> (2 * (i / 86))) & 3U);
        decoded.data[i] = to_byte((values[86 + i] << 2) | low);
    }
    // Rebuilds the argument layout of encode_6_and_2, so decoding and re-encoding keeps the spare
    // pairs; damage_sector's other_content case relies on this.
    decoded.unused_pairs = to_byte(((values[84] >> 4) & 3U) | (((values[85] >> 4) & 3U) << 2));
    return decoded;
}

unsigned char wrapped_unused_pairs(const SectorData& sector)
{
    // Same layout as the unused_pairs argument: byte 0's pair in bits 1-0 and byte 1's in bits
    // 3-2, as if k+172 for k = 84 and 85 wrapped to bytes 0 and 1.
    return to_byte(swap_pair(sector[0] & 3U) | (swap_pair(sector[1] & 3U) << 2));
}

std::array<unsigned char, 14> address_field(unsigned char volume, int track, int physical)
{
    const auto t = to_byte(static_cast<unsigned>(track));
    const auto p = to_byte(static_cast<unsigned>(physical));
    const auto v = encode_4_and_4(volume);
    const auto tr = encode_4_and_4(t);
    const auto s = encode_4_and_4(p);
    // The XOR checksum that sectors_on_track checks against value(9).
    const auto c = encode_4_and_4(to_byte(volume ^ t ^ p));
    return {0xD5, 0xAA, 0x96, v[0], v[1], tr[0], tr[1], s[0], s[1], c[0], c[1], 0xDE, 0xAA, 0xEB};
}

SectorData sector_data(const Bytes& logical, SectorId sector)
{
    SectorData data{};
    const auto from = static_cast<std::ptrdiff_t>(logical_offset(sector));
    // Copies the 256 bytes at the sector's logical offset; the image must cover that sector.
    std::copy(logical.begin() + from, logical.begin() + from + 256, data.begin());
    return data;
}

std::uint32_t crc32(std::span<const unsigned char> bytes)
{
    // Starts from all ones and inverts at the end.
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
    // Little-endian. at() throws std::out_of_range past the end, and readers rely on that bound.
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
    if (place.medium == Medium::nibble_track) {
        // On a nibble track, start is a byte index and % wraps it inside the track.
        return file.at(place.offset + start % place.track_length);
    }
    if (place.medium != Medium::bit_stream) {
        throw std::invalid_argument("a sector image has no nibbles");
    }
    unsigned value = 0;
    // Eight bits from `start`, wrapping at the bit count, not at a byte boundary. Example: on a
    // 50003-bit track, start 49999 reads bits 49999 to 50002 and then 0 to 3.
    for (std::size_t k = 0; k < 8; ++k) {
        value =
            (value << 1) | (bit_at(file, place.offset, (start + k) % place.track_length) ? 1U : 0U);
    }
    return to_byte(value);
}

void put_nibble(Bytes& file, const SectorPlace& place, std::size_t start, unsigned char value)
{
    if (place.medium == Medium::nibble_track) {
        file.at(place.offset + start % place.track_length) = value;
        return;
    }
    if (place.medium != Medium::bit_stream) {
        throw std::invalid_argument("a sector image has no nibbles");
    }
    // Only these 8 bits change; other bits sharing the same bytes are left as they are.
    for (std::size_t k = 0; k < 8; ++k) {
        const std::size_t bit = (start + k) % place.track_length;
        unsigned char& byte = file.at(place.offset + bit / 8);
        const unsigned mask = 0x80U >> (bit % 8);
        byte = ((value >> (7 - k)) & 1U) != 0 ? to_byte(byte | mask) : to_byte(byte & ~mask);
    }
}

Bytes data_mask(const FormImage& image, const std::vector<SectorId>& sectors)
{
    Bytes mask(image.file.size(), 0);
    for (const SectorPlace& place : image.places) {
        // Only places of the listed sectors add to the mask; every copy of a listed sector counts.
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
                    // Uses the same wrap as put_nibble. Address fields, gaps, prologues, epilogues
                    // and padding after the last bit stay outside the mask.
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
    // Compares only up to the shorter length, so a change in file size is not reported by itself.
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (((before[i] ^ after[i]) & ~mask.at(i) & 0xFF) != 0) {
            offsets.push_back(i);
        }
    }
    return offsets;
}

std::vector<SectorId> changed_sectors(const Bytes& before, const Bytes& after)
{
    std::vector<SectorId> sectors;
    for (int track = 0; track < track_count; ++track) {
        for (int sector = 0; sector < sectors_per_track; ++sector) {
            // Compares all 560 sectors, so both images must be full size.
            if (sector_data(before, {track, sector}) != sector_data(after, {track, sector})) {
                sectors.push_back({track, sector});
            }
        }
    }
    return sectors;
}

// --- writers ---------------------------------------------------------------------

FormImage write_order_a(const Bytes& logical)
{
    // The file is the logical image unchanged; the medium stays sector_image.
    FormImage image{logical, {}};
    for (int track = 0; track < track_count; ++track) {
        for (int sector = 0; sector < sectors_per_track; ++sector) {
            SectorPlace place;
            place.sector = {track, sector};
            place.physical_sector = order_a_physical[static_cast<std::size_t>(sector)];
            place.offset = logical_offset({track, sector});
            image.places.push_back(place);
        }
    }
    return image;
}

FormImage write_order_b(const Bytes& logical)
{
    FormImage image{to_order_b(logical), {}};
    for (int track = 0; track < track_count; ++track) {
        for (int sector = 0; sector < sectors_per_track; ++sector) {
            SectorPlace place;
            place.sector = {track, sector};
            place.physical_sector = order_a_physical[static_cast<std::size_t>(sector)];
            // The offset where to_order_b put this logical sector.
            place.offset = logical_offset({track, order_b_position(place.physical_sector)});
            image.places.push_back(place);
        }
    }
    return image;
}

FormImage write_nibble_image(const Bytes& logical, const NibbleOptions& options)
{
    FormImage image;
    for (int track = 0; track < track_count; ++track) {
        BuiltTrack built = nibble_track(logical, track, options);
        for (SectorPlace& place : built.places) {
            // A place's offset is its track's first byte, and positions inside the place are
            // relative to it.
            place.offset = image.file.size();
            image.places.push_back(place);
        }
        image.file.insert(image.file.end(), built.bytes.begin(), built.bytes.end());
    }
    return image;
}

FormImage write_two_img(const Bytes& logical, const TwoImgOptions& options)
{
    // Format 1 means order B and format 0 order A, unless sectors_in_other_order swaps them;
    // read_two_img applies the same swap. Format 2 ignores the flag.
    const bool order_b = (options.format == 1) != options.sectors_in_other_order;
    FormImage data = options.format == 2 ? write_nibble_image(logical, options.nibbles)
                     : order_b           ? write_order_b(logical)
                                         : write_order_a(logical);
    // By default the data follows the header directly.
    const std::uint32_t data_offset = options.data_offset.value_or(options.header_length);
    // The header fields written below reach offset 48.
    if (data_offset < options.header_length || options.header_length < 48) {
        throw std::invalid_argument("the data would overlap the 2IMG header");
    }
    const std::size_t data_length = data.file.size();
    // The comment follows the data and the creator data follows the comment.
    const std::size_t comment_offset = data_offset + data_length;
    const std::size_t creator_offset = comment_offset + options.comment.size();

    FormImage image;
    Bytes& file = image.file;
    file.resize(data_offset, 0);
    // Bytes between the header and the data belong to neither: a pattern that
    // a patch must leave alone.
    std::fill(file.begin() + options.header_length, file.end(), 0xE7);
    // Little-endian header: magic at 0, a four-character creator code at 4, header length at 8,
    // version at 10, format at 12, flags at 16, block count at 20, and data offset and length at
    // 24 and 28.
    put_text(file, 0, "2IMG");
    put_text(file, 4, "ZRMT");
    put_u16(file, 8, options.header_length);
    put_u16(file, 10, 1);
    put_u32(file, 12, static_cast<std::uint32_t>(options.format));
    // Bit 31 marks a locked disk; 0x100 marks that a volume number is present in the low bits.
    std::uint32_t flags = options.locked ? 0x80000000U : 0;
    if (options.volume) {
        flags |= 0x100U | *options.volume;
    }
    put_u32(file, 16, flags);
    // 280 blocks of 512 bytes are 143360 bytes, the 35 tracks of 4096 bytes; other formats default
    // to 0.
    put_u32(file, 20, options.block_count.value_or(options.format == 1 ? 280 : 0));
    put_u32(file, 24, data_offset);
    put_u32(file, 28, to_u32(data_length));
    // An empty comment or creator data leaves its offset and length at 0.
    if (!options.comment.empty()) {
        put_u32(file, 32, to_u32(comment_offset));
        put_u32(file, 36, to_u32(options.comment.size()));
    }
    if (!options.creator_data.empty()) {
        put_u32(file, 40, to_u32(creator_offset));
        put_u32(file, 44, to_u32(options.creator_data.size()));
    }
    file.insert(file.end(), data.file.begin(), data.file.end());
    append_text(file, options.comment);
    file.insert(file.end(), options.creator_data.begin(), options.creator_data.end());
    // Places move by data_offset, since the data no longer starts at file offset 0.
    for (SectorPlace place : data.places) {
        place.offset += data_offset;
        image.places.push_back(place);
    }
    return image;
}

FormImage write_bit_stream(const Bytes& logical, const BitStreamOptions& options)
{
    const bool v2 = options.version == 2;
    if (options.version != 1 && !v2) {
        throw std::invalid_argument("bit-stream version 1 or 2");
    }
    if (!v2 && (options.writ || options.flux_quarter_track)) {
        throw std::invalid_argument("WRIT and FLUX chunks exist in version 2 only");
    }
    std::vector<BuiltTrack> records;
    // Room for a possible second record.
    records.reserve(track_count + 1);
    for (int track = 0; track < track_count; ++track) {
        records.push_back(bit_track(logical, track, options, false));
    }
    std::array<unsigned char, 160> map{};
    map.fill(0xFF);
    for (int track = 0; track < track_count; ++track) {
        // q is the quarter track of the whole track. q-1, q and q+1 point at its record, so
        // quarter 4t+2 between tracks stays 0xFF, and track 0 has no q-1.
        const auto q = 4 * static_cast<std::size_t>(track);
        const auto record = to_byte(static_cast<unsigned>(track));
        map[q] = record;
        map[q + 1] = record;
        if (q > 0) {
            map[q - 1] = record;
        }
    }
    if (const auto track = options.second_record_track) {
        const auto q = 4 * static_cast<std::size_t>(*track);
        // The second record's index is 35, after the 35 first records.
        const auto record = to_byte(static_cast<unsigned>(records.size()));
        records.push_back(bit_track(logical, *track, options, true));
        // Quarter q still names the first record. read_bit_stream treats q as primary and its
        // neighbours as other copies, so both records must read the same.
        map[q + 1] = record;
        if (q > 0) {
            map[q - 1] = record;
        }
    }

    FormImage image;
    Bytes& file = image.file;
    append_text(file, v2 ? "WOZ2" : "WOZ1");
    // Ends the 12-byte header. The four zero bytes at offset 8 hold the CRC, which stays 0 unless
    // store_crc is set.
    file.insert(file.end(), {0xFF, 0x0A, 0x0D, 0x0A, 0, 0, 0, 0});

    // The INFO chunk header is at 12 and its data at 20.
    append_chunk_header(file, "INFO", 60);
    const std::size_t info = file.size();
    file.resize(info + 60, 0);
    // The INFO version byte is 1, 2, or 3 when a FLUX chunk follows.
    file[info] = to_byte(v2 ? (options.flux_quarter_track ? 3U : 2U) : 1U);
    file[info + 1] = options.disk_type;
    std::string creator = "zorremap test writer";
    creator.resize(32, ' ');
    // The creator name is padded with spaces to 32 bytes at info+5.
    put_text(file, info + 5, creator);
    if (v2) {
        file[info + 37] = 1;  // sides
        file[info + 38] = 1;  // boot sector format: 16 sectors
        file[info + 39] = 32; // 4 microseconds a bit
    }

    // The TMAP data lands at offset 88, which read_bit_stream reads as 88 + 4*track.
    append_chunk_header(file, "TMAP", 160);
    file.insert(file.end(), map.begin(), map.end());

    // The TRKS id is at 248 and its size at 252 starts as 0; it is patched once all track data is
    // written.
    append_chunk_header(file, "TRKS", 0);
    std::vector<std::size_t> record_offsets;
    if (!v2) {
        for (const BuiltTrack& record : records) {
            const std::size_t used = (record.bits.size() + 7) / 8;
            if (used > v1_stream_bytes) {
                throw std::invalid_argument("a track longer than a version-1 record");
            }
            const std::size_t offset = file.size();
            record_offsets.push_back(offset);
            // The bits are packed into 6646 bytes, then the record is extended to 6656 for the
            // trailer fields.
            const Bytes bytes = pack_bits(record.bits, v1_stream_bytes);
            file.insert(file.end(), bytes.begin(), bytes.end());
            file.resize(offset + v1_record_size, 0);
            put_u16(file, offset + 6646, to_u16(used));
            put_u16(file, offset + 6648, to_u16(record.bits.size()));
            put_u16(file, offset + 6650, 0xFFFF); // no splice point
        }
    } else {
        // The TRK table runs from 256 in 8-byte entries, 160 of them up to 1536, which is block 3,
        // where the first track's data begins.
        file.resize(1536, 0);
        std::size_t largest = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            // ceil(ceil(bits/8)/512): for example, 50003 bits are 6251 bytes, which is 13 blocks.
            const std::size_t blocks =
                ((records[i].bits.size() + 7) / 8 + block_size - 1) / block_size;
            largest = std::max(largest, blocks);
            const std::size_t offset = file.size();
            record_offsets.push_back(offset);
            // Each entry holds the start block, the block count and the bit count.
            put_u16(file, 256 + 8 * i, to_u16(offset / block_size));
            put_u16(file, 256 + 8 * i + 2, to_u16(blocks));
            put_u32(file, 256 + 8 * i + 4, to_u32(records[i].bits.size()));
            const Bytes bytes = pack_bits(records[i].bits, blocks * block_size);
            file.insert(file.end(), bytes.begin(), bytes.end());
        }
        // The largest block count goes into INFO at info+44.
        put_u16(file, info + 44, to_u16(largest));
        if (options.flux_quarter_track) {
            // One block of flux timings: intervals of 32 ticks of 125 ns.
            const std::size_t i = records.size();
            put_u16(file, 256 + 8 * i, to_u16(file.size() / block_size));
            put_u16(file, 256 + 8 * i + 2, 1);
            put_u32(file, 256 + 8 * i + 4, to_u32(block_size)); // a byte count
            file.insert(file.end(), block_size, 32);
        }
    }
    // The TRKS size covers everything after its chunk header at 256, including the flux block.
    put_u32(file, 252, to_u32(file.size() - 256));

    if (const auto quarter = options.flux_quarter_track) {
        // The TRKS data ends on a block boundary, where the FLUX chunk must begin.
        put_u16(file, info + 46, to_u16(file.size() / block_size));
        put_u16(file, info + 48, 1);
        append_chunk_header(file, "FLUX", 160);
        std::array<unsigned char, 160> flux{};
        flux.fill(0xFF);
        // Only the chosen quarter track points at the flux entry; all others stay 0xFF.
        flux.at(static_cast<std::size_t>(*quarter)) =
            to_byte(static_cast<unsigned>(records.size()));
        file.insert(file.end(), flux.begin(), flux.end());
    }
    if (!options.meta.empty()) {
        append_chunk_header(file, "META", options.meta.size());
        append_text(file, options.meta);
    }
    if (options.writ) {
        // One write command a track, over its whole stream, after a leader of
        // 128 sync bytes; the checksum of the bits as the header's CRC.
        append_chunk_header(file, "WRIT", static_cast<std::size_t>(track_count) * 20);
        for (int track = 0; track < track_count; ++track) {
            const auto& record = records[static_cast<std::size_t>(track)];
            const std::size_t used = (record.bits.size() + 7) / 8;
            const std::size_t offset = record_offsets[static_cast<std::size_t>(track)];
            // The entry holds the quarter track 4*track, one command, flag 0x01 and a reserved
            // byte.
            file.insert(file.end(), {to_byte(static_cast<unsigned>(4 * track)), 1, 0x01, 0});
            // The CRC covers the record's used bytes as already packed into the file.
            append_u32(file, crc32(std::span(file).subspan(offset, used)));
            // The command starts at bit 0 and covers the whole bit count.
            append_u32(file, 0);
            append_u32(file, to_u32(record.bits.size()));
            // The leader is the FF nibble of 10 bits, repeated 128 times, followed by a reserved
            // byte.
            file.insert(file.end(), {0xFF, 10, 128, 0});
        }
    }
    if (options.store_crc) {
        // The CRC is computed last, over bytes 12 to the end, so every chunk written above is
        // included.
        put_u32(file, 8, crc32(std::span(file).subspan(12)));
    }

    for (std::size_t i = 0; i < records.size(); ++i) {
        for (SectorPlace place : records[i].places) {
            // A place's offset is the record's first byte, and record tells apart the two records
            // of a track.
            place.offset = record_offsets[i];
            place.record = i;
            image.places.push_back(place);
        }
    }
    return image;
}

// --- damage ------------------------------------------------------------------------

void refresh_crc(Bytes& file)
{
    // The CRC is refreshed only when one is stored; a file written without store_crc keeps 0,
    // which read_bit_stream does not check.
    if (is_bit_stream(file) && get_u32(file, 8) != 0) {
        put_u32(file, 8, crc32(std::span(file).subspan(12)));
    }
}

void damage_sector(FormImage& image, SectorId sector, Damage damage, std::size_t copy)
{
    const auto copies = places_of(image, sector);
    // `copy` counts in writer order; sector images have no nibbles to damage.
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
        // Flips bit 0 of the checksum's 6-bit value and writes the matching data nibble. The field
        // still holds data nibbles, but the checksum test in decode_6_and_2 fails.
        const int value = value_of_nibble(nibble_at(file, place, place.data_nibble(342)));
        put_nibble(file, place, place.data_nibble(342),
                   data_nibbles[static_cast<std::size_t>(value ^ 1)]);
        break;
    }
    case Damage::no_data_prologue:
        // Replaces the third prologue nibble, so sectors_on_track never finds D5 AA AD and reports
        // "no data field".
        put_nibble(file, place, place.data_field[2], 0xAE);
        break;
    case Damage::no_data_epilogue:
        // Replaces the DE at nibble 346, giving "no DE AA after the data".
        put_nibble(file, place, place.data_field[346], 0xDF);
        break;
    case Damage::no_address_field:
        // Replaces the 96 of the address prologue, so the field is not recognised and the copy
        // disappears. take_track reports "not found" if the primary record held no other copy.
        put_nibble(file, place, place.address[2], 0x97);
        break;
    case Damage::other_content: {
        DataNibbles nibbles{};
        for (std::size_t k = 0; k < nibbles.size(); ++k) {
            nibbles[k] = nibble_at(file, place, place.data_nibble(k));
        }
        auto decoded = decode_6_and_2(nibbles);
        if (!decoded) {
            throw std::invalid_argument("the copy does not decode");
        }
        // Flips bit 0 of byte 0 and re-encodes with the same spare pairs, rewriting all 343
        // nibbles including the checksum. The copy decodes cleanly but differs, which gives
        // "copies differ" when other copies exist.
        decoded->data[0] = to_byte(decoded->data[0] ^ 0x01U);
        nibbles = encode_6_and_2(decoded->data, decoded->unused_pairs);
        for (std::size_t k = 0; k < nibbles.size(); ++k) {
            put_nibble(file, place, place.data_nibble(k), nibbles[k]);
        }
        break;
    }
    }
    // Keeps a stored CRC valid, so the reader reaches the damaged track instead of stopping at
    // "wrong CRC".
    refresh_crc(file);
}

// --- readers -----------------------------------------------------------------------

ReadBack read_order_a(const Bytes& file)
{
    return read_sector_image(file, false);
}

ReadBack read_order_b(const Bytes& file)
{
    return read_sector_image(file, true);
}

ReadBack read_nibble_image(const Bytes& file)
{
    ReadBack read;
    // The file must be 35 tracks of equal length, each one of the two nibble track lengths.
    const std::size_t length = file.size() / track_count;
    if (file.size() % track_count != 0
        || (length != nibble_track_length && length != short_nibble_track_length)) {
        read.error = "not a nibble image";
        return read;
    }
    for (int track = 0; track < track_count; ++track) {
        const auto sequence =
            byte_track_nibbles(file, static_cast<std::size_t>(track) * length, length);
        take_track(read, track, sectors_on_track(sequence, track), {});
    }
    return read;
}

ReadBack read_two_img(const Bytes& file, bool sectors_in_other_order)
{
    ReadBack read;
    if (file.size() < 64 || file[0] != '2' || file[1] != 'I' || file[2] != 'M' || file[3] != 'G') {
        read.error = "no 2IMG header";
        return read;
    }
    const std::uint32_t format = get_u32(file, 12);
    const std::size_t offset = get_u32(file, 24);
    const std::size_t length = get_u32(file, 28);
    // The subtraction runs only after offset <= size is known, so it cannot wrap.
    if (offset < 48 || offset > file.size() || length > file.size() - offset) {
        read.error = "the data chunk runs past the end";
        return read;
    }
    const Bytes data(file.begin() + static_cast<std::ptrdiff_t>(offset),
                     file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    // Format 0 is order A and format 1 order B; the flag swaps them, as in write_two_img.
    switch (format) {
    case 0:
        return sectors_in_other_order ? read_order_b(data) : read_order_a(data);
    case 1:
        return sectors_in_other_order ? read_order_a(data) : read_order_b(data);
    case 2:
        return read_nibble_image(data);
    default:
        read.error = "format " + std::to_string(format);
        return read;
    }
}

ReadBack read_bit_stream(const Bytes& file)
{
    ReadBack read;
    // The 1536-byte minimum applies to both versions.
    if (!is_bit_stream(file) || file[4] != 0xFF || file[5] != 0x0A || file[6] != 0x0D
        || file[7] != 0x0A || file.size() < 1536) {
        read.error = "no bit-stream header";
        return read;
    }
    const std::uint32_t stored_crc = get_u32(file, 8);
    // A zero CRC means no CRC is stored.
    if (stored_crc != 0 && stored_crc != crc32(std::span(file).subspan(12))) {
        read.error = "wrong CRC";
        return read;
    }
    const bool v2 = file[3] == '2';
    const std::size_t trks_size = get_u32(file, 252);
    if (std::string_view(reinterpret_cast<const char*>(file.data()) + 248, 4) != "TRKS"
        || trks_size > file.size() - 256) {
        read.error = "no TRKS chunk";
        return read;
    }
    // The track data of a record: file offset and bit count.
    const auto record = [&](unsigned index) -> std::optional<std::pair<std::size_t, std::size_t>> {
        if (!v2) {
            if (index >= trks_size / v1_record_size) {
                return std::nullopt;
            }
            // Version-1 records follow each other from offset 256, one per index.
            const std::size_t offset = 256 + v1_record_size * index;
            const std::size_t bits = get_u16(file, offset + 6648);
            if (bits == 0 || bits > v1_stream_bytes * 8) {
                return std::nullopt;
            }
            return std::pair{offset, bits};
        }
        if (index >= 160) {
            return std::nullopt;
        }
        const std::size_t start = get_u16(file, 256 + 8 * index);
        const std::size_t blocks = get_u16(file, 256 + 8 * index + 2);
        const std::size_t bits = get_u32(file, 256 + 8 * index + 4);
        // Blocks 0 to 2 hold the headers and the TRK table, so track data must start at block 3 or
        // later.
        if (start < 3 || bits == 0 || (start + blocks) * block_size > file.size()
            || bits > blocks * block_size * 8) {
            return std::nullopt;
        }
        return std::pair{start * block_size, bits};
    };
    for (int track = 0; track < track_count; ++track) {
        // The TMAP entry for the whole-track quarter of this track.
        const auto q = 88 + 4 * static_cast<std::size_t>(track);
        const unsigned primary = file[q];
        if (primary == 0xFF) {
            fail(read, "track " + std::to_string(track) + " is not in the map");
            continue;
        }
        std::set<unsigned> others;
        for (const std::size_t neighbour : {q - 1, q + 1}) {
            // For track 0 the q-1 neighbour is skipped, since byte 87 is the last byte of the TMAP
            // chunk header.
            if (track > 0 || neighbour > q) {
                // Neighbours pointing at another record become other copies; one equal to the
                // primary is ignored, and the set removes duplicates.
                if (file[neighbour] != 0xFF && file[neighbour] != primary) {
                    others.insert(file[neighbour]);
                }
            }
        }
        const auto sectors = [&](unsigned index) {
            const auto found = record(index);
            if (!found) {
                // A damaged record is reported, and the track goes on with no sectors from that
                // record.
                fail(read, "record " + std::to_string(index) + " is damaged");
                return std::vector<Occurrence>{};
            }
            return sectors_on_track(bit_track_nibbles(file, found->first, found->second), track);
        };
        std::vector<Occurrence> other_copies;
        for (const unsigned index : others) {
            const auto found = sectors(index);
            other_copies.insert(other_copies.end(), found.begin(), found.end());
        }
        // The primary must hold each sector; copies from other records can only cause a failure,
        // never fill a gap.
        take_track(read, track, sectors(primary), other_copies);
    }
    return read;
}

} // namespace test_support
