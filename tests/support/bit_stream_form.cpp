#include "bit_stream_form.hpp"

#include "form_internals.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace test_support {

using namespace internals;

namespace {

constexpr std::size_t v1_record_size = 6656;
constexpr std::size_t v1_stream_bytes = 6646;
constexpr std::size_t block_size = 512;

// --- writing tracks -------------------------------------------------------------

struct BitTrack {
    std::vector<bool> bits;
    std::vector<SectorPlace> places; // offsets still 0
};

// The indexes in the stream of the data nibbles that are written one bit late.
std::set<std::size_t> loose_indexes(const BitStreamOptions& options, int track,
                                    const TrackStream& stream)
{
    std::set<std::size_t> loose;
    for (const LooseNibble& nibble : options.loose_nibbles) {
        if (nibble.sector.track != track) {
            continue;
        }
        const int physical = order_a_physical.at(static_cast<std::size_t>(nibble.sector.sector));
        for (const StreamField& field : stream.fields) {
            if (field.physical == physical) {
                loose.insert(field.data + 3 + nibble.nibble);
            }
        }
    }
    return loose;
}

// The stream's nibbles as bits, most significant first, sync bytes followed
// by two 0 bits; `starts` gets the first bit of each nibble.
std::vector<bool> stream_bits(const TrackStream& stream, const std::set<std::size_t>& loose,
                              std::vector<std::size_t>& starts)
{
    std::vector<bool> bits;
    for (std::size_t j = 0; j < stream.nibbles.size(); ++j) {
        if (loose.contains(j)) {
            bits.push_back(false);
        }
        starts.push_back(bits.size());
        for (int bit = 7; bit >= 0; --bit) {
            bits.push_back(((stream.nibbles[j].value >> bit) & 1) != 0);
        }
        if (stream.nibbles[j].sync) {
            bits.push_back(false);
            bits.push_back(false);
        }
    }
    return bits;
}

// How far the track is turned: so that the data field of the sector that
// must run past the end does so, three bits into a nibble in its middle (the
// end of the track splits the nibble too), or so that the track begins where
// the options say; half a revolution more for a second record.
std::size_t bit_rotation(const BitStreamOptions& options, int track, const TrackStream& stream,
                         const std::vector<std::size_t>& starts, std::size_t length,
                         bool second_record)
{
    std::size_t rotation = 0;
    if (const auto physical = wrapped_physical(options, track)) {
        for (const StreamField& field : stream.fields) {
            if (field.physical == *physical) {
                rotation = starts[field.data + 3 + 170] + 3;
            }
        }
    }
    if (const auto start = start_of_track(options, track)) {
        for (const StreamField& field : stream.fields) {
            if (field.physical == start->first) {
                rotation = start->second == StartPoint::in_address_prologue
                               ? starts[field.address] + 4
                               : starts[field.address - 1] + 3;
            }
        }
    }
    return second_record ? (rotation + length / 2 + 5) % length : rotation;
}

// A track as a bit stream: sync bytes of 10 bits, other nibbles of 8. Tracks
// differ in their leading sync, so that their bit counts differ too and are
// not all multiples of 8. A second record of a track starts half a
// revolution later.
BitTrack bit_track(const Bytes& logical, int track, const BitStreamOptions& options,
                   bool second_record)
{
    const TrackStream stream =
        track_stream(logical, track, options, 0,
                     options.layout.leading_sync + static_cast<std::size_t>(track % 5));
    std::vector<std::size_t> starts;
    const std::vector<bool> unrotated =
        stream_bits(stream, loose_indexes(options, track, stream), starts);
    const std::size_t length = unrotated.size();
    const std::size_t rotation =
        bit_rotation(options, track, stream, starts, length, second_record);
    BitTrack built;
    built.bits.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        built.bits[i] = unrotated[(i + rotation) % length];
    }
    for (const StreamField& field : stream.fields) {
        built.places.push_back(
            track_place(track, field, Medium::bit_stream, length, [&](std::size_t index) {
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
    const std::size_t used = (bits.size() + 7) / 8;
    for (std::size_t i = 0; i < used * 8; ++i) {
        if (i >= bits.size() || bits[i]) {
            bytes[i / 8] = to_byte(bytes[i / 8] | (0x80U >> (i % 8)));
        }
    }
    return bytes;
}

// --- writing the file -----------------------------------------------------------

using TrackMap = std::array<unsigned char, 160>;

// A record for each track, named by its quarter tracks 4t-1, 4t and 4t+1 (or
// 4t alone), and the second record of a track, when asked for, named by 4t-1
// and 4t+1 (or 4t+1 alone).
std::vector<BitTrack> track_records(const Bytes& logical, const BitStreamOptions& options,
                                    TrackMap& map)
{
    std::vector<BitTrack> records;
    records.reserve(track_count + 1);
    map.fill(0xFF);
    for (int track = 0; track < track_count; ++track) {
        records.push_back(bit_track(logical, track, options, false));
        const auto q = 4 * static_cast<std::size_t>(track);
        const auto record = to_byte(static_cast<unsigned>(track));
        map[q] = record;
        map[q + 1] = record;
        if (q > 0) {
            map[q - 1] = record;
        }
    }
    if (options.lone_quarter_tracks) {
        for (std::size_t q = 0; q < map.size(); ++q) {
            map[q] = q % 4 == 0 ? map[q] : 0xFF;
        }
    }
    if (const auto track = options.second_record_track) {
        const auto q = 4 * static_cast<std::size_t>(*track);
        const auto record = to_byte(static_cast<unsigned>(records.size()));
        records.push_back(bit_track(logical, *track, options, true));
        map[q + 1] = record;
        if (q > 0 && !options.second_record_after_only) {
            map[q - 1] = record;
        }
    }
    return records;
}

void append_chunk_header(Bytes& file, std::string_view id, std::size_t size)
{
    append_text(file, id);
    append_u32(file, to_u32(size));
}

// The magic, the CRC left 0, and the INFO chunk; returns where INFO's data
// begins.
std::size_t append_header_and_info(Bytes& file, const BitStreamOptions& options)
{
    const bool v2 = options.version == 2;
    append_text(file, v2 ? "WOZ2" : "WOZ1");
    file.insert(file.end(), {0xFF, 0x0A, 0x0D, 0x0A, 0, 0, 0, 0});
    append_chunk_header(file, "INFO", 60);
    const std::size_t info = file.size();
    file.resize(info + 60, 0);
    file[info] = to_byte(v2 ? (options.flux_quarter_track ? 3U : 2U) : 1U);
    file[info + 1] = options.disk_type;
    std::string creator = "zorremap test writer";
    creator.resize(32, ' ');
    put_text(file, info + 5, creator);
    if (v2) {
        file[info + 37] = 1;  // sides
        file[info + 38] = 1;  // boot sector format: 16 sectors
        file[info + 39] = 32; // 4 microseconds a bit
    }
    return info;
}

// Version 1: records of 6,656 bytes, the stream and then its counts. Returns
// the offset of each record.
std::vector<std::size_t> append_v1_records(Bytes& file, const std::vector<BitTrack>& records)
{
    std::vector<std::size_t> offsets;
    for (const BitTrack& record : records) {
        const std::size_t used = (record.bits.size() + 7) / 8;
        if (used > v1_stream_bytes) {
            throw std::invalid_argument("a track longer than a version-1 record");
        }
        const std::size_t offset = file.size();
        offsets.push_back(offset);
        const Bytes bytes = pack_bits(record.bits, v1_stream_bytes);
        file.insert(file.end(), bytes.begin(), bytes.end());
        file.resize(offset + v1_record_size, 0);
        put_u16(file, offset + 6646, to_u16(used));
        put_u16(file, offset + 6648, to_u16(record.bits.size()));
        put_u16(file, offset + 6650, 0xFFFF); // no splice point
    }
    return offsets;
}

// Fills the TRK entry `index` of a version-2 file.
void put_v2_entry(Bytes& file, std::size_t index, std::size_t start_block, std::size_t blocks,
                  std::size_t bit_count)
{
    put_u16(file, 256 + 8 * index, to_u16(start_block));
    put_u16(file, 256 + 8 * index + 2, to_u16(blocks));
    put_u32(file, 256 + 8 * index + 4, to_u32(bit_count));
}

// Version 2: the 160 TRK entries, then each stream in whole blocks, and the
// largest record's blocks in INFO; a record of flux timings after them when
// asked for. Returns the offset of each record of bits.
std::vector<std::size_t> append_v2_records(Bytes& file, std::size_t info,
                                           const std::vector<BitTrack>& records,
                                           const BitStreamOptions& options)
{
    std::vector<std::size_t> offsets;
    file.resize(1536, 0);
    std::size_t largest = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::size_t blocks = ((records[i].bits.size() + 7) / 8 + block_size - 1) / block_size;
        largest = std::max(largest, blocks);
        const std::size_t offset = file.size();
        offsets.push_back(offset);
        put_v2_entry(file, i, offset / block_size, blocks, records[i].bits.size());
        const Bytes bytes = pack_bits(records[i].bits, blocks * block_size);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    put_u16(file, info + 44, to_u16(largest));
    if (options.flux_quarter_track) {
        // One block of flux timings, intervals of 32 ticks of 125 ns, whose
        // bit count is a byte count.
        put_v2_entry(file, records.size(), file.size() / block_size, 1, block_size);
        file.insert(file.end(), block_size, 32);
    }
    return offsets;
}

// The FLUX chunk, whose entry for `quarter` names the record of flux timings.
// The TRKS data ends on a block boundary, where the chunk must begin.
void append_flux_chunk(Bytes& file, std::size_t info, int quarter, std::size_t flux_record)
{
    put_u16(file, info + 46, to_u16(file.size() / block_size));
    put_u16(file, info + 48, 1);
    append_chunk_header(file, "FLUX", 160);
    std::array<unsigned char, 160> flux{};
    flux.fill(0xFF);
    flux.at(static_cast<std::size_t>(quarter)) = to_byte(static_cast<unsigned>(flux_record));
    file.insert(file.end(), flux.begin(), flux.end());
}

// One write command a track, over its whole stream, after a leader of 128
// sync bytes; the checksum of the bits as the header's CRC.
void append_writ_chunk(Bytes& file, const std::vector<BitTrack>& records,
                       const std::vector<std::size_t>& offsets)
{
    append_chunk_header(file, "WRIT", static_cast<std::size_t>(track_count) * 20);
    for (int track = 0; track < track_count; ++track) {
        const auto& record = records[static_cast<std::size_t>(track)];
        const std::size_t used = (record.bits.size() + 7) / 8;
        const std::size_t offset = offsets[static_cast<std::size_t>(track)];
        file.insert(file.end(), {to_byte(static_cast<unsigned>(4 * track)), 1, 0x01, 0});
        append_u32(file, crc32(std::span(file).subspan(offset, used)));
        append_u32(file, 0);
        append_u32(file, to_u32(record.bits.size()));
        file.insert(file.end(), {0xFF, 10, 128, 0});
    }
}

// --- reading --------------------------------------------------------------------

// Nibbles as a drive's controller latches them: zero bits before a nibble are
// skipped, and a nibble is complete when its top bit is set. Three
// revolutions; fields are taken from the second, where sync has aligned the
// reading.
NibbleSequence bit_track_nibbles(const Bytes& file, std::size_t offset, std::size_t bit_count)
{
    NibbleSequence sequence;
    sequence.track_length = bit_count;
    sequence.bits = true;
    unsigned reg = 0;
    std::size_t start = 0;
    std::size_t start_turn = 0;
    bool begin_set = false;
    bool end_set = false;
    for (std::size_t i = 0; i < 3 * bit_count; ++i) {
        const std::size_t n = i % bit_count;
        const bool bit = bit_at(file, offset, n);
        if (reg == 0) {
            if (!bit) {
                continue;
            }
            start = n;
            start_turn = i / bit_count;
        }
        reg = (reg << 1) | (bit ? 1U : 0U);
        if ((reg & 0x80U) != 0) {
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
    if (!end_set) {
        sequence.end = sequence.nibbles.size();
    }
    return sequence;
}

// Where a record's track lies: its first byte in the file and its bit count.
using RecordPlace = std::pair<std::size_t, std::size_t>;

std::optional<RecordPlace> v1_record(const Bytes& file, std::size_t trks_size, unsigned index)
{
    if (index >= trks_size / v1_record_size) {
        return std::nullopt;
    }
    const std::size_t offset = 256 + v1_record_size * index;
    const std::size_t bits = get_u16(file, offset + 6648);
    if (bits == 0 || bits > v1_stream_bytes * 8) {
        return std::nullopt;
    }
    return RecordPlace{offset, bits};
}

std::optional<RecordPlace> v2_record(const Bytes& file, unsigned index)
{
    if (index >= 160) {
        return std::nullopt;
    }
    const std::size_t start = get_u16(file, 256 + 8 * index);
    const std::size_t blocks = get_u16(file, 256 + 8 * index + 2);
    const std::size_t bits = get_u32(file, 256 + 8 * index + 4);
    if (start < 3 || bits == 0 || (start + blocks) * block_size > file.size()
        || bits > blocks * block_size * 8) {
        return std::nullopt;
    }
    return RecordPlace{start * block_size, bits};
}

// The reason the file's header or chunks cannot be read; empty when they can.
std::string header_problem(const Bytes& file)
{
    if (!is_bit_stream(file) || file[4] != 0xFF || file[5] != 0x0A || file[6] != 0x0D
        || file[7] != 0x0A || file.size() < 1536) {
        return "no bit-stream header";
    }
    const std::uint32_t stored_crc = get_u32(file, 8);
    if (stored_crc != 0 && stored_crc != crc32(std::span(file).subspan(12))) {
        return "wrong CRC";
    }
    if (std::string_view(reinterpret_cast<const char*>(file.data()) + 248, 4) != "TRKS"
        || get_u32(file, 252) > file.size() - 256) {
        return "no TRKS chunk";
    }
    return {};
}

// The records other than `primary` that quarter tracks 4t-1 and 4t+1 name.
std::set<unsigned> neighbour_records(const Bytes& file, int track, unsigned primary)
{
    const auto q = 88 + 4 * static_cast<std::size_t>(track);
    std::set<unsigned> others;
    for (const std::size_t neighbour : {q - 1, q + 1}) {
        if ((track > 0 || neighbour > q) && file[neighbour] != 0xFF && file[neighbour] != primary) {
            others.insert(file[neighbour]);
        }
    }
    return others;
}

} // namespace

FormImage write_bit_stream(const Bytes& logical, const BitStreamOptions& options)
{
    const bool v2 = options.version == 2;
    if (options.version != 1 && !v2) {
        throw std::invalid_argument("bit-stream version 1 or 2");
    }
    if (!v2 && (options.writ || options.flux_quarter_track)) {
        throw std::invalid_argument("WRIT and FLUX chunks exist in version 2 only");
    }
    TrackMap map{};
    const std::vector<BitTrack> records = track_records(logical, options, map);
    FormImage image;
    Bytes& file = image.file;
    const std::size_t info = append_header_and_info(file, options);
    append_chunk_header(file, "TMAP", 160);
    file.insert(file.end(), map.begin(), map.end());
    append_chunk_header(file, "TRKS", 0);
    const std::vector<std::size_t> offsets =
        v2 ? append_v2_records(file, info, records, options) : append_v1_records(file, records);
    put_u32(file, 252, to_u32(file.size() - 256));
    if (const auto quarter = options.flux_quarter_track) {
        append_flux_chunk(file, info, *quarter, records.size());
    }
    if (!options.meta.empty()) {
        append_chunk_header(file, "META", options.meta.size());
        append_text(file, options.meta);
    }
    if (options.writ) {
        append_writ_chunk(file, records, offsets);
    }
    if (options.store_crc) {
        put_u32(file, 8, crc32(std::span(file).subspan(12)));
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        for (SectorPlace place : records[i].places) {
            place.offset = offsets[i];
            place.record = i;
            image.places.push_back(place);
        }
    }
    return image;
}

ReadBack read_bit_stream(const Bytes& file)
{
    ReadBack read;
    read.error = header_problem(file);
    if (!read.ok()) {
        return read;
    }
    const bool v2 = file[3] == '2';
    const std::size_t trks_size = get_u32(file, 252);
    const auto sectors = [&](int track, unsigned index) {
        const auto found = v2 ? v2_record(file, index) : v1_record(file, trks_size, index);
        if (!found) {
            fail(read, "record " + std::to_string(index) + " is damaged");
            return std::vector<Occurrence>{};
        }
        return sectors_on_track(bit_track_nibbles(file, found->first, found->second), track);
    };
    for (int track = 0; track < track_count; ++track) {
        const unsigned primary = file[88 + 4 * static_cast<std::size_t>(track)];
        if (primary == 0xFF) {
            fail(read, "track " + std::to_string(track) + " is not in the map");
            continue;
        }
        std::vector<Occurrence> other_copies;
        for (const unsigned index : neighbour_records(file, track, primary)) {
            const auto found = sectors(track, index);
            other_copies.insert(other_copies.end(), found.begin(), found.end());
        }
        take_track(read, track, sectors(track, primary), other_copies);
    }
    return read;
}

} // namespace test_support
