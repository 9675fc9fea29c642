/*
 * Works out which form a loaded disk file is in and patches the table through the logical image it
 * holds. The form is either a "2IMG" container, a "WOZ1"/"WOZ2" bit stream, or a bare nibble or
 * sector image known only by its exact length. Recognition checks headers, chunk placement, the
 * stored CRC and the track map, and fills the DiskForm that patch_disk_form later reads, so it has
 * to run first. Sector images are walked in order A in place, or in order B through a reordered
 * heap copy, and fall back to the other order on a mismatch; every other form goes to
 * patch_tracks.
 */
#include "patcher/disk_forms.hpp"

#include "disk_layout.hpp"
#include "patcher/image_patcher.hpp"
#include "track_streams.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace {

// 35 tracks of 6656 bytes make 232960.
constexpr std::size_t nibble_image_size = 232960;
constexpr std::size_t nibble_track_length = 6656;
// 35 tracks of 6384 bytes make 223440; this length is accepted only as a bare file, never inside a
// container.
constexpr std::size_t short_nibble_image_size = 223440;
constexpr std::size_t short_nibble_track_length = 6384;

// 2IMG container.
constexpr std::size_t container_fields_end = 0x30;
// The only two header lengths a container may declare.
constexpr std::size_t short_container_header = 52;
constexpr std::size_t container_header = 64;

// Whether `count` bytes from `at` lie inside the file; safe from overflow.
bool inside(std::span<const std::uint8_t> file, std::uint64_t at, std::uint64_t count)
{
    // Testing at <= size first keeps size - at from wrapping: with size 100, at 90 and count 20,
    // the test is 20 <= 10, which is false.
    return at <= file.size() && count <= file.size() - at;
}

bool starts_with(std::span<const std::uint8_t> file, std::string_view text, std::size_t at = 0)
{
    // Only the bytes of `text` are compared, with no terminator, so a tag may sit anywhere `at`
    // says.
    return inside(file, at, text.size())
           && std::memcmp(file.data() + at, text.data(), text.size()) == 0;
}

bool ends_with_po(std::string_view name)
{
    // Names shorter than three characters cannot end in ".po", and this test keeps the substr
    // below in range.
    if (name.size() < 3) {
        return false;
    }
    const std::string_view end = name.substr(name.size() - 3);
    // The test ignores case, so ".PO" and ".Po" also ask for order B.
    return end[0] == '.' && (end[1] == 'p' || end[1] == 'P') && (end[2] == 'o' || end[2] == 'O');
}

// Calls `visit(track)` for the track of every table entry inside the image.
template <typename Visit> void for_each_needed_track(const PatchEntry* patch_info, Visit visit)
{
    // Reading stops at the first negative offset, the table's end marker.
    for (int i = 0; patch_info[i].offset >= 0; ++i) {
        const auto offset = static_cast<std::size_t>(patch_info[i].offset);
        // Entries past the image are skipped here, so they are left to the walk to report.
        if (offset < DISK_IMAGE_SIZE) {
            // Offset 4660 (0x1234) lies in track 4660 / 4096 = 1.
            visit(static_cast<int>(offset / track_size));
        }
    }
}

// --- Recognition ---------------------------------------------------------

// A chunk after the data of a 2IMG container: absent (both fields 0), or
// inside the file from `end` on; `end` then moves past it.
bool container_chunk_fits(std::span<const std::uint8_t> file, std::size_t field, std::uint64_t& end)
{
    const std::uint32_t offset = read_u32(file, field);
    const std::uint32_t length = read_u32(file, field + 4);
    // An offset of 0 means no chunk, and then the length must be 0 too.
    if (offset == 0) {
        return length == 0;
    }
    // A chunk that starts before `end` is refused, so chunks must follow the data and each other
    // in order.
    if (offset < end || !inside(file, offset, length)) {
        return false;
    }
    end = std::uint64_t{offset} + length;
    return true;
}

FormCheck recognise_container(std::span<const std::uint8_t> file, DiskForm& form)
{
    // The last field read, the chunk length at 0x2C, ends at 0x30.
    if (file.size() < container_fields_end) {
        return FormCheck::damaged;
    }
    const std::uint16_t header_length = read_u16(file, 0x08);
    const std::uint32_t format = read_u32(file, 0x0C);
    const std::uint32_t data_offset = read_u32(file, 0x18);
    const std::uint32_t data_length = read_u32(file, 0x1C);
    if ((header_length != short_container_header && header_length != container_header)
        || header_length > file.size() || data_offset < header_length
        || !inside(file, data_offset, data_length)) {
        return FormCheck::damaged;
    }
    // The comment comes after the data and the creator's chunk after both.
    std::uint64_t end = std::uint64_t{data_offset} + data_length;
    // The comment chunk at 0x20 is checked first, so the creator's chunk at 0x28 must lie after
    // it.
    if (!container_chunk_fits(file, 0x20, end) || !container_chunk_fits(file, 0x28, end)) {
        return FormCheck::damaged;
    }
    // The header is well formed at this point, so any other value here is unsupported, not
    // damaged.
    if (read_u16(file, 0x0A) != 1) {
        return FormCheck::unsupported;
    }
    form.data_offset = data_offset;
    // Format 1 tries order B first and format 0 tries order A; the data must be exactly the
    // 143360-byte logical image.
    if (format == 0 || format == 1) {
        form.kind = DiskForm::Kind::raw_sectors;
        form.first_order = format == 1 ? SectorOrder::order_b : SectorOrder::order_a;
        return data_length == DISK_IMAGE_SIZE ? FormCheck::ready : FormCheck::unsupported;
    }
    // Format 2 holds nibbles, and only the full 232960-byte length is accepted.
    if (format == 2) {
        form.kind = DiskForm::Kind::nibbles;
        form.track_length = nibble_track_length;
        return data_length == nibble_image_size ? FormCheck::ready : FormCheck::unsupported;
    }
    return FormCheck::unsupported;
}

// Where the chunks of a bit-stream image lie; every one inside the file.
struct BitStreamChunks {
    std::size_t tracks_size;
    std::size_t flux_map; // 0 when there is no flux chunk
};

bool walk_bit_stream_chunks(std::span<const std::uint8_t> file, int version,
                            BitStreamChunks& chunks)
{
    chunks = {};
    // The caller has checked for at least 256 bytes, so the first subtraction in the loop cannot
    // wrap.
    std::size_t at = bit_stream_chunks_at;
    int index = 0;
    // Every whole chunk header must have its data inside the file; fewer
    // bytes than a header at the end are no chunk.
    while (file.size() - at >= chunk_header) {
        const std::uint32_t size = read_u32(file, at + 4);
        // This check keeps `at` no greater than the file's size after it advances, so the loop's
        // subtraction never wraps.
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
        // Only the size of the third chunk, the tracks chunk, is kept; its data always begins at
        // tracks_data_at.
        if (index == 2) {
            chunks.tracks_size = size;
        }
        // A flux chunk counts only in version 2, and it must hold at least 160 entries because it
        // is indexed like the track map; a later one replaces an earlier one.
        if (version == 2 && is("FLUX")) {
            if (size < track_map_size) {
                return false;
            }
            chunks.flux_map = at + chunk_header;
        }
        at += chunk_header + size;
        ++index;
    }
    // Any chunks after the third are passed over unless they are flux chunks.
    return index >= 3;
}

// Whether the track record that a track-map entry names holds no more bits
// than bytes, inside the file.
bool track_record_fits(std::span<const std::uint8_t> file, const DiskForm& form,
                       std::uint8_t record)
{
    // Version 1 records are fixed 6656-byte slots. A record using 6400 bytes may hold up to 51200
    // bits.
    if (form.bit_stream_version == 1) {
        if (record >= form.record_count) {
            return false;
        }
        const std::size_t at = tracks_data_at + v1_record_size * record;
        const std::uint16_t bytes_used = read_u16(file, at + v1_bytes_used_at);
        const std::uint16_t bit_count = read_u16(file, at + v1_bit_count_at);
        return bytes_used <= v1_stream_capacity && bit_count <= std::size_t{bytes_used} * 8;
    }
    // Version 2 has 160 entries of 8 bytes: a 16-bit start block, a 16-bit block count and a
    // 32-bit bit count.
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
    // A record starting at block 3 with 13 blocks covers bytes 1536 to 8192 and may hold up to
    // 53248 bits.
    return start >= first_track_block
           && inside(file, std::uint64_t{start} * block_size, std::uint64_t{blocks} * block_size)
           && bit_count <= std::uint64_t{blocks} * block_size * 8;
}

// Whether the blocks of two version-2 track records share a byte: two tracks
// written over one another.
bool track_records_overlap(std::span<const std::uint8_t> file, std::uint8_t a, std::uint8_t b)
{
    const std::size_t entry_a = tracks_data_at + v2_entry_size * a;
    const std::size_t entry_b = tracks_data_at + v2_entry_size * b;
    // The sums are 32-bit, so two 16-bit fields cannot wrap. The ranges are half-open [start,
    // start + blocks), and an empty range overlaps nothing.
    const std::uint32_t start_a = read_u16(file, entry_a);
    const std::uint32_t end_a = start_a + read_u16(file, entry_a + 2);
    const std::uint32_t start_b = read_u16(file, entry_b);
    const std::uint32_t end_b = start_b + read_u16(file, entry_b + 2);
    return start_a < end_a && start_b < end_b && start_a < end_b && start_b < end_a;
}

// Every record the track map names fits the file, and (version 2) no two of
// them share blocks.
bool track_map_fits(std::span<const std::uint8_t> file, const DiskForm& form)
{
    // Only version 2 marks entries here, so in version 1 the pair loop finds nothing.
    // track_record_fits has already rejected any index of 160 or more.
    std::array<bool, v2_entry_count> named{};
    for (std::size_t q = 0; q < track_map_size; ++q) {
        const std::uint8_t record = file[form.track_map + q];
        if (record == no_track) {
            continue;
        }
        if (!track_record_fits(file, form, record)) {
            return false;
        }
        if (form.bit_stream_version == 2) {
            named[record] = true;
        }
    }
    for (std::size_t a = 0; a < named.size(); ++a) {
        for (std::size_t b = a + 1; b < named.size(); ++b) {
            if (named[a] && named[b]
                && track_records_overlap(file, static_cast<std::uint8_t>(a),
                                         static_cast<std::uint8_t>(b))) {
                return false;
            }
        }
    }
    return true;
}

FormCheck recognise_bit_stream(std::span<const std::uint8_t> file, const PatchEntry* patch_info,
                               DiskForm& form)
{
    // The fixed chunk positions up to the first track record must all lie inside the file.
    if (file.size() < tracks_data_at) {
        return FormCheck::damaged;
    }
    form.kind = DiskForm::Kind::bit_stream;
    // Only "WOZ1" and "WOZ2" reach this function, so any fourth byte but '1' is version 2.
    form.bit_stream_version = file[3] == '1' ? 1 : 2;
    const std::uint32_t stored_crc = read_u32(file, bit_stream_crc_at);
    form.crc_stored = stored_crc != 0;
    // A stored CRC of 0 means none is kept. Otherwise the CRC-32 of everything from byte 12 on
    // must match before any chunk is read.
    if (form.crc_stored && crc32_of(file.subspan(bit_stream_chunks_at)) != stored_crc) {
        return FormCheck::damaged;
    }
    BitStreamChunks chunks{};
    if (!walk_bit_stream_chunks(file, form.bit_stream_version, chunks)) {
        return FormCheck::damaged;
    }
    if (form.bit_stream_version == 1) {
        // Version 1 track data must be whole records, and version 2 must hold all 160 entries,
        // 1280 bytes.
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
    // This is the second byte of the INFO chunk's data, file byte 21.
    const std::uint8_t disk_type = file[info_chunk_at + chunk_header + 1];
    if (disk_type != five_and_a_quarter_inch && disk_type != three_and_a_half_inch) {
        return FormCheck::damaged;
    }
    // The track map is checked before a 3.5-inch disk is turned away, so a broken map is reported
    // as damaged rather than unsupported.
    if (!track_map_fits(file, form)) {
        return FormCheck::damaged;
    }
    if (disk_type == three_and_a_half_inch) {
        return FormCheck::unsupported;
    }
    // Flux timings cannot be patched bit by bit: refuse any track the table
    // needs that has them, from any quarter-track position that shows it.
    bool flux_needed = false;
    if (form.flux_map != 0) {
        for_each_needed_track(patch_info, [&](int track) {
            // Track t sits at quarter position 4t, and its neighbours 4t - 1 and 4t + 1 are
            // checked as well. Track 2 checks 7, 8 and 9, and track 0 checks only 0 and 1.
            for (int q = 4 * track - 1; q <= 4 * track + 1; ++q) {
                if (q >= 0 && file[form.flux_map + static_cast<std::size_t>(q)] != no_track) {
                    flux_needed = true;
                }
            }
        });
    }
    return flux_needed ? FormCheck::unsupported : FormCheck::ready;
}

// --- Sector images -------------------------------------------------------

// Copies every sector of `from`, whose positions hold the physical sectors
// `from_physical`, to the position `to_position` gives it in `to`.
void reorder_sectors(std::span<const std::uint8_t> from, const SectorTable& from_physical,
                     std::span<std::uint8_t> to, const SectorTable& to_position)
{
    for (std::size_t track = 0; track < track_count; ++track) {
        for (std::size_t position = 0; position < sectors_per_track; ++position) {
            // A sector at order-B position 1 is physical 2 (order_b_physical[1]), and
            // order_a_position[2] puts it at position 14.
            const std::size_t target = to_position[from_physical[position]];
            std::memcpy(to.data() + track * track_size + target * SECTOR_SIZE,
                        from.data() + track * track_size + position * SECTOR_SIZE, SECTOR_SIZE);
        }
    }
}

FormResult walk_in_order(std::span<std::uint8_t> sectors, SectorOrder order,
                         const PatchEntry* patch_info)
{
    // Order A is the logical layout, so the walk runs in place and a failed one is undone, which
    // lets the other order start from the file's own bytes.
    if (order == SectorOrder::order_a) {
        const WalkResult walk = walk_patch_table(sectors, patch_info);
        if (walk.outcome != WalkOutcome::patched) {
            undo_patch_walk(sectors, patch_info, walk.entry);
        }
        return result_of_walk(walk);
    }
    // For order B the file is walked through an order-A copy. It is written back only when every
    // entry matched, so a failure leaves nothing to undo.
    const std::unique_ptr<std::uint8_t[]> logical{new (std::nothrow) std::uint8_t[DISK_IMAGE_SIZE]};
    if (!logical) {
        return {FormOutcome::no_memory, {}, 0, 0};
    }
    const std::span<std::uint8_t> view{logical.get(), DISK_IMAGE_SIZE};
    reorder_sectors(sectors, order_b_physical, view, order_a_position);
    const WalkResult walk = walk_patch_table(view, patch_info);
    if (walk.outcome == WalkOutcome::patched) {
        // The reverse mapping: order-A position 14 is physical 2, which returns to order-B
        // position 1.
        reorder_sectors(view, order_a_physical, sectors, order_b_position);
    }
    return result_of_walk(walk);
}

// The order the name or header suggests first; the other one when an entry
// does not match there and every entry matches in it.
FormResult patch_sectors(std::span<std::uint8_t> sectors, SectorOrder first,
                         const PatchEntry* patch_info)
{
    const FormResult tried = walk_in_order(sectors, first, patch_info);
    // Only a mismatch tries the other order; an entry outside the image or a lack of memory ends
    // the attempt at once.
    if (tried.outcome != FormOutcome::mismatch) {
        return tried;
    }
    const SectorOrder other =
        first == SectorOrder::order_a ? SectorOrder::order_b : SectorOrder::order_a;
    const FormResult again = walk_in_order(sectors, other, patch_info);
    // When the other order also fails, the first order's mismatch is the one reported.
    return again.outcome == FormOutcome::patched || again.outcome == FormOutcome::no_memory ? again
                                                                                            : tried;
}

} // namespace

FormCheck recognise_disk_form(const char* name, std::span<const std::uint8_t> file,
                              const PatchEntry* patch_info, DiskForm& form)
{
    // Resetting the form leaves every field of the kinds not found at zero.
    form = {};
    // Tags are tested before lengths, so a container or bit stream of any length is judged by its
    // header.
    if (starts_with(file, "2IMG")) {
        return recognise_container(file, form);
    }
    // The four-byte tag must be followed by the four fixed bytes at offset 4.
    if ((starts_with(file, "WOZ1") || starts_with(file, "WOZ2"))
        && starts_with(file, "\xFF\x0A\x0D\x0A", 4)) {
        return recognise_bit_stream(file, patch_info, form);
    }
    // Bare files are known only by their exact length.
    switch (file.size()) {
    case nibble_image_size:
        form.kind = DiskForm::Kind::nibbles;
        form.track_length = nibble_track_length;
        return FormCheck::ready;
    case short_nibble_image_size:
        form.kind = DiskForm::Kind::nibbles;
        form.track_length = short_nibble_track_length;
        return FormCheck::ready;
    case DISK_IMAGE_SIZE:
        form.kind = DiskForm::Kind::raw_sectors;
        form.first_order = ends_with_po(name) ? SectorOrder::order_b : SectorOrder::order_a;
        return FormCheck::ready;
    default:
        return FormCheck::size_mismatch;
    }
}

FormResult patch_disk_form(const DiskForm& form, std::span<std::uint8_t> file,
                           const PatchEntry* patch_info)
{
    if (form.kind == DiskForm::Kind::raw_sectors) {
        // Bare files have a data offset of 0, and only the 143360 bytes of the logical image are
        // passed on, so a container's header and chunks stay untouched.
        return patch_sectors(file.subspan(form.data_offset, DISK_IMAGE_SIZE), form.first_order,
                             patch_info);
    }
    // Nibble and bit-stream forms are patched track by track in patch_tracks.
    return patch_tracks(form, file, patch_info);
}
