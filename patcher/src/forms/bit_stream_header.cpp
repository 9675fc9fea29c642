#include "bit_stream_layout.hpp"
#include "crc32.hpp"
#include "track_forms.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace {

// Where the chunks of a bit-stream image lie; every one inside the file.
struct BitStreamChunks {
    std::size_t tracks_size;
    std::size_t flux_map; // 0 when there is no flux chunk
};

bool walk_bit_stream_chunks(std::span<const std::uint8_t> file, int version,
                            BitStreamChunks& chunks)
{
    chunks = {};
    std::size_t at = bit_stream_chunks_at;
    int index = 0;
    // Every whole chunk header must have its data inside the file; fewer
    // bytes than a header at the end are no chunk.
    while (file.size() - at >= chunk_header) {
        const std::uint32_t size = read_u32(file, at + 4);
        if (!inside(file, at + chunk_header, size)) {
            return false;
        }
        const std::span<const std::uint8_t> id = file.subspan(at, 4);
        const auto is = [&](std::string_view name) {
            return std::memcmp(id.data(), name.data(), 4) == 0;
        };
        // The first three chunks have fixed places and sizes.
        if ((index == 0 && !(at == info_chunk_at && is("INFO") && size == info_size))
            || (index == 1 && !(at == track_map_chunk_at && is("TMAP") && size == track_map_size))
            || (index == 2 && !(at == tracks_chunk_at && is("TRKS")))) {
            return false;
        }
        if (index == 2) {
            chunks.tracks_size = size;
        }
        if (version == 2 && is("FLUX")) {
            if (size < track_map_size) {
                return false;
            }
            chunks.flux_map = at + chunk_header;
        }
        at += chunk_header + size;
        ++index;
    }
    return index >= 3;
}

// Whether the track record that a track-map entry names holds no more bits
// than bytes, inside the file.
bool track_record_fits(std::span<const std::uint8_t> file, const BitStreamForm& form,
                       std::uint8_t record)
{
    if (form.version == 1) {
        if (record >= form.record_count) {
            return false;
        }
        const std::size_t at = tracks_data_at + v1_record_size * record;
        const std::uint16_t bytes_used = read_u16(file, at + v1_bytes_used_at);
        const std::uint16_t bit_count = read_u16(file, at + v1_bit_count_at);
        return bytes_used <= v1_stream_capacity && bit_count <= std::size_t{bytes_used} * 8;
    }
    if (record >= v2_entry_count) {
        return false;
    }
    const std::size_t entry = tracks_data_at + v2_entry_size * record;
    const std::uint16_t start = read_u16(file, entry);
    const std::uint16_t blocks = read_u16(file, entry + 2);
    const std::uint32_t bit_count = read_u32(file, entry + 4);
    if (blocks == 0 && bit_count == 0) {
        return true; // an empty track: its sectors are not found
    }
    return start >= first_track_block
           && inside(file, std::uint64_t{start} * block_size, std::uint64_t{blocks} * block_size)
           && bit_count <= std::uint64_t{blocks} * block_size * 8;
}

// The blocks of a version-2 track record, from `start` up to `end`.
struct RecordBlocks {
    std::uint32_t start;
    std::uint32_t end;
};

// Whether the blocks of any two of `records` (each named once) share a
// byte: two tracks written over one another. Sorted by their first block,
// a record overlaps one before it exactly when it starts before the
// furthest end of those.
bool records_overlap(std::span<RecordBlocks> records)
{
    std::sort(records.begin(), records.end(),
              [](const RecordBlocks& a, const RecordBlocks& b) { return a.start < b.start; });
    std::uint32_t furthest_end = 0;
    for (const RecordBlocks& record : records) {
        if (record.start < furthest_end) {
            return true;
        }
        furthest_end = std::max(furthest_end, record.end);
    }
    return false;
}

// Every record the track map names fits the file, and (version 2) no two of
// them share blocks.
bool track_map_fits(std::span<const std::uint8_t> file, const BitStreamForm& form)
{
    std::array<bool, v2_entry_count> named{};
    for (std::size_t q = 0; q < track_map_size; ++q) {
        const std::uint8_t record = file[form.track_map + q];
        if (record == no_track) {
            continue;
        }
        if (!track_record_fits(file, form, record)) {
            return false;
        }
        if (form.version == 2) {
            named[record] = true;
        }
    }
    std::array<RecordBlocks, v2_entry_count> blocks{};
    std::size_t count = 0;
    for (std::size_t record = 0; record < named.size(); ++record) {
        if (!named[record]) {
            continue;
        }
        const std::size_t entry = tracks_data_at + v2_entry_size * record;
        const std::uint32_t start = read_u16(file, entry);
        const std::uint32_t end = start + read_u16(file, entry + 2);
        if (start < end) {
            blocks[count++] = {start, end};
        }
    }
    return !records_overlap(std::span{blocks}.first(count));
}

// Whether any quarter-track position that shows `track` has flux timings.
bool has_flux_timings(std::span<const std::uint8_t> file, const BitStreamForm& form, int track)
{
    for (int q = std::max(4 * track - 1, 0); q <= 4 * track + 1; ++q) {
        if (file[form.flux_map + static_cast<std::size_t>(q)] != no_track) {
            return true;
        }
    }
    return false;
}

} // namespace

FormCheck recognise_bit_stream(std::span<const std::uint8_t> file, const NeededSectors& needed,
                               BitStreamForm& form)
{
    if (file.size() < tracks_data_at) {
        return FormCheck::damaged;
    }
    form.version = file[3] == '1' ? 1 : 2;
    const std::uint32_t stored_crc = read_u32(file, bit_stream_crc_at);
    form.crc_stored = stored_crc != 0;
    if (form.crc_stored && crc32_of(file.subspan(bit_stream_chunks_at)) != stored_crc) {
        return FormCheck::damaged;
    }
    BitStreamChunks chunks{};
    if (!walk_bit_stream_chunks(file, form.version, chunks)) {
        return FormCheck::damaged;
    }
    if (form.version == 1) {
        if (chunks.tracks_size % v1_record_size != 0) {
            return FormCheck::damaged;
        }
        form.record_count = chunks.tracks_size / v1_record_size;
    } else if (chunks.tracks_size < v2_entry_size * v2_entry_count) {
        return FormCheck::damaged;
    }
    form.track_map = track_map_chunk_at + chunk_header;
    form.flux_map = chunks.flux_map;
    form.track_records = tracks_data_at;
    const std::uint8_t disk_type = file[info_chunk_at + chunk_header + 1];
    if (disk_type != five_and_a_quarter_inch && disk_type != three_and_a_half_inch) {
        return FormCheck::damaged;
    }
    if (!track_map_fits(file, form)) {
        return FormCheck::damaged;
    }
    if (disk_type == three_and_a_half_inch) {
        return FormCheck::unsupported;
    }
    // Flux timings cannot be patched bit by bit: refuse any track the table
    // needs that has them, from any quarter-track position that shows it.
    if (form.flux_map != 0) {
        for (int track = 0; track < TRACK_COUNT; ++track) {
            if (needed.tracks[static_cast<std::size_t>(track)]
                && has_flux_timings(file, form, track)) {
                return FormCheck::unsupported;
            }
        }
    }
    return FormCheck::ready;
}
