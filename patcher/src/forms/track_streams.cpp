#include "bit_stream_layout.hpp"
#include "crc32.hpp"
#include "sector_codec.hpp"
#include "track_forms.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

// One revolution of a track, as bits. In a nibble image each byte is one
// nibble, so its nibbles lie at whole bytes.
struct TrackStream {
    std::span<std::uint8_t> bytes;
    std::uint64_t bit_count;
    bool whole_bytes;
};

// A nibble and the place of its first bit, counted on from the start of the
// first revolution read (positions go on past the end of the track).
struct Nibble {
    std::uint8_t value;
    std::uint64_t start;
};

// Reads nibbles from a track as a drive's controller latches them: zero bits
// before a nibble are skipped, and a nibble is complete when its top bit is
// set. Stops at `limit`, and inside a field at a longer run of zeros than a
// written track holds, so that no field read costs more than its length.
struct NibbleReader {
    const TrackStream& stream;
    std::uint64_t position;
    std::uint64_t limit;
    std::uint64_t longest_zero_run;
};

constexpr std::uint64_t any_zero_run = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t field_zero_run = 16;

// The byte of `bytes` that holds bit `bit` of a stream, a bit below the
// stream's bit_count: an index into a span in memory, where 32-bit targets
// count in 32 bits.
std::size_t byte_of(std::uint64_t bit)
{
    return static_cast<std::size_t>(bit >> 3);
}

bool next_nibble(NibbleReader& reader, Nibble& nibble)
{
    const TrackStream& stream = reader.stream;
    if (stream.whole_bytes) {
        if (reader.position >= reader.limit) {
            return false;
        }
        nibble = {stream.bytes[byte_of(reader.position % stream.bit_count)], reader.position};
        reader.position += 8;
        return true;
    }
    std::uint64_t bit_index = reader.position % stream.bit_count;
    std::uint64_t zeros = 0;
    unsigned latch = 0;
    while (reader.position < reader.limit) {
        const unsigned bit = (stream.bytes[byte_of(bit_index)] >> (7 - (bit_index & 7))) & 1U;
        bit_index = bit_index + 1 == stream.bit_count ? 0 : bit_index + 1;
        const std::uint64_t here = reader.position++;
        if (latch == 0) {
            if (bit == 0) {
                if (++zeros > reader.longest_zero_run) {
                    return false;
                }
                continue;
            }
            nibble.start = here;
        }
        latch = latch << 1 | bit;
        if ((latch & 0x80U) != 0) {
            nibble.value = static_cast<std::uint8_t>(latch);
            return true;
        }
    }
    return false;
}

bool next_two_are(NibbleReader& reader, std::uint8_t first, std::uint8_t second)
{
    Nibble a{};
    Nibble b{};
    return next_nibble(reader, a) && a.value == first && next_nibble(reader, b)
           && b.value == second;
}

struct AddressField {
    std::uint8_t track;
    std::uint8_t sector;
};

// The eight nibbles after an address prologue, their checksum, and the
// first two nibbles of the epilogue (the third is often damaged on disks).
bool read_address_field(NibbleReader& reader, AddressField& address)
{
    std::array<std::uint8_t, 8> nibbles{};
    for (std::uint8_t& value : nibbles) {
        Nibble nibble{};
        if (!next_nibble(reader, nibble) || (nibble.value & 0xAAU) != 0xAAU) {
            return false;
        }
        value = nibble.value;
    }
    const std::uint8_t volume = decode_4_and_4(nibbles[0], nibbles[1]);
    address.track = decode_4_and_4(nibbles[2], nibbles[3]);
    address.sector = decode_4_and_4(nibbles[4], nibbles[5]);
    const std::uint8_t checksum = decode_4_and_4(nibbles[6], nibbles[7]);
    return (volume ^ address.track ^ address.sector) == checksum
           && next_two_are(reader, 0xDE, 0xAA);
}

// The data field that follows an address field: its prologue within a gap's
// length and before any other address field, its 343 nibbles each 8 bits
// after the one before, and the first two nibbles of its epilogue.
constexpr int longest_gap = 64;

bool read_data_field(NibbleReader& reader, std::array<std::uint8_t, DATA_FIELD_NIBBLES>& nibbles,
                     std::uint64_t& first_bit)
{
    std::uint8_t before_last = 0;
    std::uint8_t last = 0;
    for (int read = 0;; ++read) {
        Nibble nibble{};
        if (read == longest_gap || !next_nibble(reader, nibble)) {
            return false;
        }
        if (before_last == 0xD5 && last == 0xAA) {
            if (nibble.value == 0xAD) {
                break;
            }
            if (nibble.value == 0x96) {
                return false;
            }
        }
        before_last = last;
        last = nibble.value;
    }
    std::uint64_t previous_start = 0;
    for (std::size_t k = 0; k < DATA_FIELD_NIBBLES; ++k) {
        Nibble nibble{};
        if (!next_nibble(reader, nibble) || (k > 0 && nibble.start != previous_start + 8)) {
            return false;
        }
        if (k == 0) {
            first_bit = nibble.start % reader.stream.bit_count;
        }
        previous_start = nibble.start;
        nibbles[k] = nibble.value;
    }
    return next_two_are(reader, 0xDE, 0xAA);
}

// Where one copy of a sector lies: its stream, the first bit of its 343 data
// nibbles, and the unused bit pairs it holds, to be kept when re-encoded.
struct SectorCopy {
    std::uint8_t stream;
    std::uint64_t first_bit;
    std::uint8_t unused_pairs;
};

// A sector repeated more often than this on its tracks is refused.
constexpr int most_copies = 8;

struct SectorState {
    bool needed;
    bool unreadable;
    int copies;
    std::array<SectorCopy, most_copies> copy;
};

// A track's record, and those of the quarter tracks on either side of it.
constexpr int most_streams = TRACK_COUNT * 3;

struct TrackWork {
    std::array<SectorState, sector_count> sectors;
    std::array<TrackStream, most_streams> streams;
    int stream_count;
    std::array<std::uint8_t, LOGICAL_IMAGE_SIZE> decoded; // the needed sectors as read
    std::array<std::uint8_t, LOGICAL_IMAGE_SIZE> logical; // the same, walked
};

std::span<std::uint8_t> sector_of(std::array<std::uint8_t, LOGICAL_IMAGE_SIZE>& image, int index)
{
    return std::span{image}.subspan(static_cast<std::size_t>(index) * SECTOR_SIZE, SECTOR_SIZE);
}

void take_copy(TrackWork& work, int index, SectorCopy copy,
               const std::array<std::uint8_t, DATA_FIELD_NIBBLES>& nibbles)
{
    SectorState& state = work.sectors[static_cast<std::size_t>(index)];
    std::array<std::uint8_t, SECTOR_SIZE> data{};
    if (state.copies == most_copies || !decode_data_field(nibbles, data, copy.unused_pairs)) {
        state.unreadable = true;
        return;
    }
    const std::span<std::uint8_t> kept = sector_of(work.decoded, index);
    if (state.copies == 0) {
        std::copy(data.begin(), data.end(), kept.begin());
    } else if (!std::equal(data.begin(), data.end(), kept.begin())) {
        state.unreadable = true; // its copies disagree: which one is the sector?
        return;
    }
    state.copy[static_cast<std::size_t>(state.copies++)] = copy;
}

void mark_track_unreadable(TrackWork& work, int track)
{
    for (int s = 0; s < SECTORS_PER_TRACK; ++s) {
        work.sectors[static_cast<std::size_t>(track) * SECTORS_PER_TRACK
                     + static_cast<std::size_t>(s)]
            .unreadable = true;
    }
}

// The stretch of a track that one sector's fields take, from its address
// prologue to its data epilogue.
struct FieldPlace {
    std::uint64_t start; // on the track, below its bit count
    std::uint64_t length;
    int index; // the sector's
};

bool overlap(const FieldPlace& a, const FieldPlace& b, std::uint64_t bit_count)
{
    return (b.start + bit_count - a.start) % bit_count < a.length
           || (a.start + bit_count - b.start) % bit_count < b.length;
}

// How far the search for address fields goes on past the end of a track: far
// enough for the reader to fall into step with the nibbles again after the
// arbitrary start, so that a field near the start that was read out of step
// the first time is found the second.
constexpr std::uint64_t rescan_bits = 4096;

// Finds every address field of `track` in one stream, over one revolution
// and the start of a second (a field that begins before the end of the
// track is read on across it, whole), and takes the
// data of each needed sector once per place on the track. Fields that
// overlap one another (read in two ways) make their sectors unreadable.
void scan_stream(TrackWork& work, std::uint8_t stream_index, int track)
{
    const TrackStream& stream = work.streams[stream_index];
    std::array<FieldPlace, 64> places{};
    std::size_t place_count = 0;
    NibbleReader scan{stream, 0, stream.bit_count + std::min(stream.bit_count, rescan_bits),
                      any_zero_run};
    std::uint8_t before_last = 0;
    std::uint8_t last = 0;
    std::uint64_t before_last_start = 0;
    std::uint64_t last_start = 0;
    Nibble nibble{};
    while (next_nibble(scan, nibble)) {
        const bool prologue = before_last == 0xD5 && last == 0xAA && nibble.value == 0x96;
        const std::uint64_t field_start = before_last_start;
        before_last = last;
        before_last_start = last_start;
        last = nibble.value;
        last_start = nibble.start;
        if (!prologue) {
            continue;
        }
        // A sector never takes more than one revolution.
        NibbleReader field{stream, scan.position, field_start + stream.bit_count, field_zero_run};
        AddressField address{};
        if (!read_address_field(field, address) || address.track != track
            || address.sector >= SECTORS_PER_TRACK) {
            continue;
        }
        const int index = track * SECTORS_PER_TRACK + order_a_position[address.sector];
        SectorState& state = work.sectors[static_cast<std::size_t>(index)];
        const std::uint64_t start = field_start % stream.bit_count;
        auto* const seen_end = places.begin() + static_cast<std::ptrdiff_t>(place_count);
        const bool seen = std::any_of(places.begin(), seen_end, [&](const FieldPlace& place) {
            return place.start == start;
        });
        if (!state.needed || seen) {
            continue;
        }
        if (place_count == places.size()) {
            mark_track_unreadable(work, track);
            return;
        }
        std::array<std::uint8_t, DATA_FIELD_NIBBLES> nibbles{};
        SectorCopy copy{stream_index, 0, 0};
        const bool read = read_data_field(field, nibbles, copy.first_bit);
        const FieldPlace here{start, field.position - field_start, index};
        for (auto* place = places.begin(); place != seen_end; ++place) {
            if (overlap(*place, here, stream.bit_count)) {
                work.sectors[static_cast<std::size_t>(place->index)].unreadable = true;
                state.unreadable = true;
            }
        }
        places[place_count++] = here;
        if (read) {
            take_copy(work, index, copy, nibbles);
        } else {
            state.unreadable = true;
        }
        scan.position = field.position;
        before_last = 0;
        last = 0;
    }
}

bool add_stream(TrackWork& work, TrackStream stream)
{
    if (stream.bit_count == 0 || work.stream_count == most_streams) {
        return false;
    }
    work.streams[static_cast<std::size_t>(work.stream_count++)] = stream;
    return true;
}

// The stream of a bit-stream image's track record (checked when recognised).
TrackStream record_stream(const BitStreamForm& form, std::span<std::uint8_t> file,
                          std::uint8_t record)
{
    if (form.version == 1) {
        const std::size_t at = form.track_records + v1_record_size * record;
        return {file.subspan(at, v1_stream_capacity), read_u16(file, at + v1_bit_count_at), false};
    }
    const std::size_t entry = form.track_records + v2_entry_size * record;
    const std::size_t start = read_u16(file, entry);
    const std::size_t blocks = read_u16(file, entry + 2);
    return {file.subspan(start * block_size, blocks * block_size), read_u32(file, entry + 4),
            false};
}

// Scans every stream that shows `track`: a nibble image's one track; the
// records that the quarter-track entries 4t-1, 4t and 4t+1 of a bit-stream
// image name, each once, when entry 4t names one.
void scan_track(const DiskForm& form, std::span<std::uint8_t> file, int track, TrackWork& work)
{
    if (form.kind == DiskForm::Kind::nibbles) {
        const std::size_t at =
            form.nibbles.data_offset + static_cast<std::size_t>(track) * form.nibbles.track_length;
        if (add_stream(work, {file.subspan(at, form.nibbles.track_length),
                              form.nibbles.track_length * 8, true})) {
            scan_stream(work, static_cast<std::uint8_t>(work.stream_count - 1), track);
        }
        return;
    }
    const auto map = [&](int q) {
        return file[form.bit_stream.track_map + static_cast<std::size_t>(q)];
    };
    const int whole = 4 * track;
    if (map(whole) == no_track) {
        return;
    }
    std::array<std::uint8_t, 3> records{map(whole), no_track, no_track};
    if (track > 0) {
        records[1] = map(whole - 1);
    }
    records[2] = map(whole + 1);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::uint8_t record = records[i];
        const bool repeated =
            std::find(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(i), record)
            != records.begin() + static_cast<std::ptrdiff_t>(i);
        if (record != no_track && !repeated
            && add_stream(work, record_stream(form.bit_stream, file, record))) {
            scan_stream(work, static_cast<std::uint8_t>(work.stream_count - 1), track);
        }
    }
}

void write_nibble(const TrackStream& stream, std::uint64_t first_bit, std::uint8_t value)
{
    if (stream.whole_bytes) {
        stream.bytes[byte_of(first_bit)] = value;
        return;
    }
    for (unsigned j = 0; j < 8; ++j) {
        const std::uint64_t n = (first_bit + j) % stream.bit_count;
        const auto mask = static_cast<std::uint8_t>(0x80U >> (n & 7));
        std::uint8_t& byte = stream.bytes[byte_of(n)];
        byte = (value & (0x80U >> j)) != 0 ? static_cast<std::uint8_t>(byte | mask)
                                           : static_cast<std::uint8_t>(byte & ~mask);
    }
}

// The bytes of a stream that `bit_count` bits from `first_bit` touch, as one
// stretch or, across the end of the track, two.
struct ByteStretch {
    std::size_t begin;
    std::size_t end;
};

int stretches_of(const TrackStream& stream, std::uint64_t first_bit, std::uint64_t bit_count,
                 std::array<ByteStretch, 2>& stretches)
{
    const std::uint64_t last_bit = first_bit + bit_count - 1;
    if (last_bit < stream.bit_count) {
        stretches[0] = {byte_of(first_bit), byte_of(last_bit) + 1};
        return 1;
    }
    stretches[0] = {byte_of(first_bit), byte_of(stream.bit_count - 1) + 1};
    stretches[1] = {0, byte_of(last_bit - stream.bit_count) + 1};
    return 2;
}

// Writes one copy of a sector, nibble for nibble at the places of the old
// ones, and returns what that does to the CRC of the file from `crc_from` on.
std::uint32_t write_copy(const TrackStream& stream, const SectorCopy& copy,
                         const std::array<std::uint8_t, DATA_FIELD_NIBBLES>& nibbles,
                         std::span<const std::uint8_t> file, std::size_t crc_from)
{
    std::array<ByteStretch, 2> stretches{};
    const int count = stretches_of(stream, copy.first_bit, 8 * DATA_FIELD_NIBBLES, stretches);
    std::array<std::array<std::uint8_t, DATA_FIELD_NIBBLES + 1>, 2> before{};
    for (int s = 0; s < count; ++s) {
        const ByteStretch& stretch = stretches[static_cast<std::size_t>(s)];
        std::copy(stream.bytes.begin() + static_cast<std::ptrdiff_t>(stretch.begin),
                  stream.bytes.begin() + static_cast<std::ptrdiff_t>(stretch.end),
                  before[static_cast<std::size_t>(s)].begin());
    }
    for (std::size_t k = 0; k < DATA_FIELD_NIBBLES; ++k) {
        write_nibble(stream, (copy.first_bit + 8 * k) % stream.bit_count, nibbles[k]);
    }
    std::uint32_t change = 0;
    for (int s = 0; s < count; ++s) {
        const ByteStretch& stretch = stretches[static_cast<std::size_t>(s)];
        const std::size_t length = stretch.end - stretch.begin;
        const std::span<const std::uint8_t> after = stream.bytes.subspan(stretch.begin, length);
        const auto end_in_file = static_cast<std::size_t>(after.data() - file.data()) + length;
        if (after.data() >= file.data() + crc_from) {
            change ^= crc32_change(std::span{before[static_cast<std::size_t>(s)]}.first(length),
                                   after, file.size() - end_in_file);
        }
    }
    return change;
}

// Re-encodes every needed sector whose bytes the walk changed, into each of
// its copies, and returns what that does to the CRC of the file from
// `crc_from` on.
std::uint32_t write_changed_sectors(TrackWork& work, std::span<const std::uint8_t> file,
                                    std::size_t crc_from)
{
    std::uint32_t change = 0;
    for (int index = 0; index < sector_count; ++index) {
        const SectorState& state = work.sectors[static_cast<std::size_t>(index)];
        const std::span<std::uint8_t> walked = sector_of(work.logical, index);
        const std::span<std::uint8_t> decoded = sector_of(work.decoded, index);
        if (state.copies == 0
            || std::equal(walked.begin(), walked.end(), decoded.begin(), decoded.end())) {
            continue;
        }
        std::array<std::uint8_t, DATA_FIELD_NIBBLES> nibbles{};
        for (int c = 0; c < state.copies; ++c) {
            const SectorCopy& copy = state.copy[static_cast<std::size_t>(c)];
            encode_data_field(
                std::span<const std::uint8_t, SECTOR_SIZE>{walked.data(), SECTOR_SIZE},
                copy.unused_pairs, nibbles);
            change ^= write_copy(work.streams[copy.stream], copy, nibbles, file, crc_from);
        }
    }
    return change;
}

// The first entry up to and including `last` whose sector cannot be read, or
// -1 when every one can.
int first_unreadable_entry(const TrackWork& work, std::span<const PatchEntry> table, int last)
{
    for (int i = 0; i <= last && static_cast<std::size_t>(i) < table.size(); ++i) {
        const auto offset = static_cast<std::size_t>(table[static_cast<std::size_t>(i)].offset);
        if (offset < LOGICAL_IMAGE_SIZE && work.sectors[offset / SECTOR_SIZE].unreadable) {
            return i;
        }
    }
    return -1;
}

} // namespace

FormResult patch_tracks(const DiskForm& form, std::span<std::uint8_t> file,
                        std::span<const PatchEntry> table)
{
    const std::unique_ptr<TrackWork> work{new (std::nothrow) TrackWork{}};
    if (!work) {
        return {FormOutcome::no_memory, 0, 0, 0, 0};
    }
    const NeededSectors needed = needed_sectors(table);
    for (int index = 0; index < sector_count; ++index) {
        work->sectors[static_cast<std::size_t>(index)].needed =
            needed.sectors[static_cast<std::size_t>(index)];
    }
    for (int track = 0; track < TRACK_COUNT; ++track) {
        if (needed.tracks[static_cast<std::size_t>(track)]) {
            scan_track(form, file, track, *work);
        }
    }
    for (SectorState& state : work->sectors) {
        state.unreadable = state.unreadable || (state.needed && state.copies == 0);
    }
    work->logical = work->decoded;
    const WalkResult walk = walk_patch_table(work->logical, table);
    const int unreadable = first_unreadable_entry(*work, table, walk.entry);
    if (unreadable >= 0) {
        const int index =
            table[static_cast<std::size_t>(unreadable)].offset / static_cast<int>(SECTOR_SIZE);
        return {FormOutcome::unreadable, unreadable, 0, index / SECTORS_PER_TRACK,
                index % SECTORS_PER_TRACK};
    }
    if (walk.outcome != WalkOutcome::patched) {
        return result_of_walk(walk);
    }
    // The stored CRC was checked when the form was recognised: the changed
    // bytes alone tell the new one.
    const std::uint32_t change = write_changed_sectors(*work, file, bit_stream_chunks_at);
    if (form.kind == DiskForm::Kind::bit_stream && form.bit_stream.crc_stored) {
        const std::uint32_t crc = read_u32(file, bit_stream_crc_at) ^ change;
        for (std::size_t i = 0; i < 4; ++i) {
            file[bit_stream_crc_at + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        }
    }
    return result_of_walk(walk);
}
