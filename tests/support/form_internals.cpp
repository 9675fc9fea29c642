/*
 * Holds the shared machinery of the test disk forms: small byte and offset helpers, the building
 * of one track revolution as a list of nibbles, and the reading of nibbles back into sectors.
 * Writing goes from track_stream, which lays out each sector's address and data fields (with any
 * decoys or missing data fields), to track_place, which maps a field's nibble indices to positions
 * in a file through a caller's function. Reading goes from sectors_on_track, which finds every
 * well-formed address field on a track and decodes the data field after it, to take_track, which
 * checks the copies of each sector against each other and writes agreeing ones into the ReadBack
 * image. fail keeps only the first error, so later problems never hide the earliest one.
 */
#include "form_internals.hpp"

#include <algorithm>

namespace test_support::internals {

unsigned char to_byte(unsigned value)
{
    // Keeps only the low 8 bits, so 0x1FE becomes 0xFE rather than relying on the narrowing
    // conversion.
    return static_cast<unsigned char>(value & 0xFFU);
}

std::size_t index_of(SectorId sector)
{
    // Flat index into per-sector tables: with 16 sectors per track, track 2 sector 5 gives 2 * 16
    // + 5 = 37.
    return static_cast<std::size_t>(sector.track) * sectors_per_track
           + static_cast<std::size_t>(sector.sector);
}

std::size_t logical_offset(SectorId sector)
{
    // Byte offset in the logical image, where the sector is the order-A position: track 17 sector
    // 3 gives 17 * 4096 + 3 * 256 = 70400.
    return static_cast<std::size_t>(sector.track) * track_size
           + static_cast<std::size_t>(sector.sector) * sector_size;
}

int value_of_nibble(unsigned char nibble)
{
    const auto* found = std::find(data_nibbles.begin(), data_nibbles.end(), nibble);
    // Returns the 6-bit value as the nibble's position in data_nibbles, or -1 when the byte is not
    // a data nibble.
    return found == data_nibbles.end() ? -1 : static_cast<int>(found - data_nibbles.begin());
}

int order_b_position(int physical)
{
    const auto* found = std::find(order_b_physical.begin(), order_b_physical.end(), physical);
    return static_cast<int>(found - order_b_physical.begin());
}

void put_text(Bytes& file, std::size_t offset, std::string_view text)
{
    std::copy(text.begin(), text.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}

void append_text(Bytes& file, std::string_view text)
{
    file.insert(file.end(), text.begin(), text.end());
}

void append_u32(Bytes& file, std::uint32_t value)
{
    // Grows the file by four bytes first so put_u32 writes into the new tail at the old end.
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

bool is_bit_stream(const Bytes& file)
{
    // Needs at least 12 bytes and the magic letters with version digit 1 or 2 before any header
    // field is read.
    return file.size() >= 12 && file[0] == 'W' && file[1] == 'O' && file[2] == 'Z'
           && (file[3] == '1' || file[3] == '2');
}

bool bit_at(const Bytes& file, std::size_t offset, std::size_t bit)
{
    // Bits are counted most significant first: bit 10 is bit 5 (mask 0x20) of the byte at offset +
    // 1.
    return ((file[offset + bit / 8] >> (7 - bit % 8)) & 1) != 0;
}

// --- tracks as lists of nibbles -------------------------------------------------

namespace {

void append_sync(std::vector<TrackNibble>& nibbles, std::size_t count)
{
    // Sync nibbles are marked true so later stages can tell gap bytes from field bytes of the same
    // value.
    nibbles.insert(nibbles.end(), count, TrackNibble{sync_byte, true});
}

void append_nibbles(std::vector<TrackNibble>& nibbles, std::span<const unsigned char> values)
{
    for (const unsigned char value : values) {
        nibbles.push_back({value, false});
    }
}

} // namespace

// One revolution of a track: leading sync, then the 16 sectors in ascending
// physical order from `first_physical`, each as address field, gap, data
namespace {

bool listed(const std::vector<SectorId>& sectors, SectorId sector)
{
    return std::find(sectors.begin(), sectors.end(), sector) != sectors.end();
}

// The address field with `flaw`.
std::array<unsigned char, 14> spoilt(std::array<unsigned char, 14> field, AddressFlaw flaw)
{
    switch (flaw) {
    case AddressFlaw::wrong_checksum: {
        // Decodes the stored checksum, flips its low bit and re-encodes it, so the field still
        // parses as 4-and-4 but the checksum no longer matches volume, track and sector.
        const auto checksum = encode_4_and_4(to_byte(decode_4_and_4(field[9], field[10]) ^ 1U));
        field[9] = checksum[0];
        field[10] = checksum[1];
        break;
    }
    case AddressFlaw::no_de:
        // Replacing one epilogue byte leaves the prologue and checksum valid, so only the epilogue
        // check rejects the field.
        field[11] = 0xDF;
        break;
    case AddressFlaw::no_aa:
        field[12] = 0xAB;
        break;
    }
    return field;
}

// Appends a sector's fields and the gaps after them: the address field, gap
// 2 and, when there are data nibbles, the data field and gap 3. Returns where
// the address field and the data field begin.
StreamField append_sector(TrackStream& stream, int physical,
                          const std::array<unsigned char, 14>& address,
                          std::span<const unsigned char> data, const TrackLayout& layout)
{
    // The data index stays 0 when the sector has no data field.
    StreamField field{physical, stream.nibbles.size(), 0};
    append_nibbles(stream.nibbles, address);
    append_sync(stream.nibbles, layout.gap2);
    if (data.empty()) {
        return field;
    }
    field.data = stream.nibbles.size();
    append_nibbles(stream.nibbles, data_prologue);
    append_nibbles(stream.nibbles, data);
    append_nibbles(stream.nibbles, epilogue);
    append_sync(stream.nibbles, layout.gap3);
    return field;
}

// Appends the decoys of `sector`: spoilt address fields, each with a data
// field of other content.
void append_decoys(TrackStream& stream, const TrackOptions& options, SectorId sector, int physical,
                   SectorData data)
{
    // Flips one bit of the first byte so a reader that takes the decoy instead of the real sector
    // gets visibly different content; data is a copy, so the real sector is untouched.
    data[0] = to_byte(data[0] ^ 0x01U);
    for (const Decoy& decoy : options.decoys) {
        if (decoy.sector == sector) {
            // Each decoy reuses the real sector's volume, track and physical number, differing
            // only by its flaw, and is placed ahead of the real sector in the stream.
            const auto address = address_field(options.layout.volume, sector.track, physical);
            // Decoys always encode their unused pairs as 0 and are not added to stream.fields.
            append_sector(stream, physical, spoilt(address, decoy.flaw), encode_6_and_2(data, 0),
                          options.layout);
        }
    }
}

} // namespace

TrackStream track_stream(const Bytes& logical, int track, const TrackOptions& options,
                         int first_physical, std::size_t leading_sync)
{
    TrackStream stream;
    append_sync(stream.nibbles, leading_sync);
    for (int k = 0; k < sectors_per_track; ++k) {
        // Wraps modulo the sector count: first_physical 14 gives the order 14, 15, 0, 1, ..., 13.
        const int physical = (first_physical + k) % sectors_per_track;
        const SectorId sector{track, logical_sector_of(physical)};
        const SectorData data = sector_data(logical, sector);
        // The unused pairs are 0 unless the options ask for wrapped ones, which are derived from
        // the sector's own data.
        const unsigned char unused =
            options.unused_pairs == UnusedPairs::wrapped ? wrapped_unused_pairs(data) : 0;
        append_decoys(stream, options, sector, physical, data);
        const auto address = address_field(options.layout.volume, track, physical);
        if (listed(options.without_data_field, sector)) {
            // A sector listed without a data field gets only its address field and gap 2, and has
            // no entry in stream.fields, so callers cannot place its data.
            append_sector(stream, physical, address, {}, options.layout);
            continue;
        }
        stream.fields.push_back(
            append_sector(stream, physical, address, encode_6_and_2(data, unused), options.layout));
    }
    return stream;
}

SectorPlace track_place(int track, const StreamField& field, Medium medium,
                        std::size_t track_length,
                        const std::function<std::size_t(std::size_t)>& position)
{
    SectorPlace place;
    place.sector = {track, logical_sector_of(field.physical)};
    place.physical_sector = field.physical;
    place.medium = medium;
    place.track_length = track_length;
    // position maps a nibble index in the stream to a place in the file; it is called once per
    // address nibble and once per data field nibble, starting at the indices recorded by
    // append_sector.
    for (std::size_t k = 0; k < address_length; ++k) {
        place.address[k] = position(field.address + k);
    }
    for (std::size_t k = 0; k < data_field_length; ++k) {
        place.data_field[k] = position(field.data + k);
    }
    return place;
}

std::optional<std::pair<int, StartPoint>> start_of_track(const TrackOptions& options, int track)
{
    // Only the track that holds the configured start sector gets a start; every other track keeps
    // the default.
    if (!options.start || options.start->sector.track != track) {
        return std::nullopt;
    }
    // The start sector is given by its order-A position, so the table turns it into the physical
    // number the stream is laid out by.
    return std::pair{order_a_physical.at(static_cast<std::size_t>(options.start->sector.sector)),
                     options.start->point};
}

std::optional<int> wrapped_physical(const TrackOptions& options, int track)
{
    // Only the first wrapped sector listed for the track counts.
    for (const SectorId& sector : options.wrapped) {
        if (sector.track == track) {
            return order_a_physical.at(static_cast<std::size_t>(sector.sector));
        }
    }
    return std::nullopt;
}
// --- reading tracks -------------------------------------------------------------

namespace {

bool holds_at(const NibbleSequence& sequence, std::size_t index,
              std::initializer_list<unsigned char> nibbles)
{
    // Patterns that would run past the end never match, so callers need no bounds check of their
    // own.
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

// The track and physical sector of the address field at `at`, when its
// prologue, checksum and epilogue (DE AA) are all there.
std::optional<std::pair<unsigned, unsigned>> address_at(const NibbleSequence& sequence,
                                                        std::size_t at)
{
    const auto& nibbles = sequence.nibbles;
    // The second test makes sure all fourteen address nibbles exist before the pairs at 3 to 10
    // are decoded.
    if (!holds_at(sequence, at, {0xD5, 0xAA, 0x96}) || at + address_length > nibbles.size()) {
        return std::nullopt;
    }
    const auto value = [&](std::size_t k) {
        return decode_4_and_4(nibbles[at + k].value, nibbles[at + k + 1].value);
    };
    const unsigned volume = value(3);
    const unsigned track = value(5);
    const unsigned physical = value(7);
    // The checksum is the XOR of volume, track and physical: volume 254, track 17, physical 3 must
    // carry 254 ^ 17 ^ 3 = 236.
    if ((volume ^ track ^ physical) != value(9) || !holds_at(sequence, at + 11, {0xDE, 0xAA})) {
        return std::nullopt;
    }
    return std::pair{track, physical};
}

// The data prologue that follows the address field at `address`, before any
// other address field.
std::optional<std::size_t> data_field_after(const NibbleSequence& sequence, std::size_t address)
{
    // The scan is limited to 128 nibbles past the address field's end.
    for (std::size_t j = address + address_length; j < address + address_length + 128; ++j) {
        // The address prologue is tested first so that a data field belonging to the next sector
        // is never paired with this address field.
        if (holds_at(sequence, j, {0xD5, 0xAA, 0x96})) {
            return std::nullopt;
        }
        if (holds_at(sequence, j, {0xD5, 0xAA, 0xAD})) {
            return j;
        }
    }
    return std::nullopt;
}

// True when the data nibble `k` (1-342) of the field at `data` starts 8 bits
// after the one before it.
bool follows_closely(const NibbleSequence& sequence, std::size_t data, std::size_t k)
{
    const std::size_t previous = sequence.nibbles[data + 2 + k].start;
    // Adding track_length before the modulo keeps the distance right when the field wraps past the
    // end of the revolution.
    const std::size_t distance =
        (sequence.nibbles[data + 3 + k].start + sequence.track_length - previous)
        % sequence.track_length;
    return distance == 8;
}

// Decodes the data field at `data` into the occurrence, or says why not.
void read_data_field(const NibbleSequence& sequence, std::size_t data, Occurrence& occurrence)
{
    DataNibbles encoded{};
    for (std::size_t k = 0; k < encoded.size(); ++k) {
        // Data nibbles start 3 past the field's start, after the data prologue.
        encoded[k] = sequence.nibbles[data + 3 + k].value;
        // The spacing test applies only to sequences read from bit streams, where each nibble has
        // a start position.
        if (sequence.bits && k > 0 && !follows_closely(sequence, data, k)) {
            occurrence.problem = "data nibbles not 8 bits apart";
        }
    }
    // The epilogue is expected 346 nibbles after the field's start.
    if (!holds_at(sequence, data + 346, {0xDE, 0xAA})) {
        occurrence.problem = "no DE AA after the data";
    }
    const auto decoded = decode_6_and_2(encoded);
    if (!decoded) {
        occurrence.problem = "data field does not decode";
    } else {
        occurrence.sector = *decoded;
    }
}

} // namespace

std::vector<Occurrence> sectors_on_track(const NibbleSequence& sequence, int track)
{
    std::vector<Occurrence> found;
    // Every index from begin to end is tried, so duplicate and decoy fields all produce
    // occurrences.
    for (std::size_t i = sequence.begin; i < sequence.end; ++i) {
        const auto address = address_at(sequence, i);
        // Address fields for another track or with a physical number of 16 or more are skipped
        // rather than reported.
        if (!address || static_cast<int>(address->first) != track || address->second >= 16) {
            continue;
        }
        Occurrence occurrence;
        occurrence.physical = static_cast<int>(address->second);
        const auto data = data_field_after(sequence, i);
        // A data field that would run past the last nibble counts as missing instead of being read
        // out of range.
        if (!data || *data + data_field_length > sequence.nibbles.size()) {
            occurrence.problem = "no data field";
        } else {
            read_data_field(sequence, *data, occurrence);
        }
        found.push_back(occurrence);
    }
    return found;
}

void fail(ReadBack& read, const std::string& problem)
{
    // Later problems are ignored once an error is set.
    if (read.error.empty()) {
        read.error = problem;
    }
}

namespace {

// The copies of physical sector `physical` among `occurrences`.
void add_copies(std::vector<const Occurrence*>& copies, const std::vector<Occurrence>& occurrences,
                int physical)
{
    for (const Occurrence& occurrence : occurrences) {
        if (occurrence.physical == physical) {
            copies.push_back(&occurrence);
        }
    }
}

// The first reason why the copies of a sector cannot be taken: one did not
// decode, or two differ. Empty when none.
std::string problem_of(const std::vector<const Occurrence*>& copies)
{
    for (const Occurrence* copy : copies) {
        // A problem in any copy, even the first, wins over a disagreement between copies.
        if (!copy->problem.empty()) {
            return copy->problem;
        }
        // Every copy is compared with the first, so one differing copy is enough to reject the
        // sector.
        if (copy->sector.data != copies.front()->sector.data) {
            return "copies differ";
        }
    }
    return {};
}

} // namespace

void take_track(ReadBack& read, int track, const std::vector<Occurrence>& primary,
                const std::vector<Occurrence>& others)
{
    for (int physical = 0; physical < sectors_per_track; ++physical) {
        const SectorId sector{track, logical_sector_of(physical)};
        const std::string name =
            "track " + std::to_string(track) + " sector " + std::to_string(sector.sector);
        std::vector<const Occurrence*> copies;
        add_copies(copies, primary, physical);
        // A sector must appear in primary; copies found only in others do not count as found.
        if (copies.empty()) {
            fail(read, name + ": not found");
            continue;
        }
        // Copies in others must decode and agree with primary's, or the sector is rejected.
        add_copies(copies, others, physical);
        if (const std::string problem = problem_of(copies); !problem.empty()) {
            fail(read, std::string(name).append(": ").append(problem));
            continue;
        }
        // Agreeing copies fill the logical image at the order-A offset, so the image comes out in
        // order A whatever order the track holds.
        std::copy(copies.front()->sector.data.begin(), copies.front()->sector.data.end(),
                  read.image.begin() + static_cast<std::ptrdiff_t>(logical_offset(sector)));
        read.readable[index_of(sector)] = true;
        // The unused pairs are taken from the first copy, which is the first found in primary.
        read.unused_pairs[index_of(sector)] = copies.front()->sector.unused_pairs;
    }
}

} // namespace test_support::internals
