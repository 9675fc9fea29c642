/*
 * Works out which disk-image form a file has and where its sector data lies, then hands patching
 * to the sector or track code. recognise_disk_form tests for a 2IMG container first, then for the
 * bit-stream signature, and only then goes by exact file size. For raw images, the sector order
 * comes from the container's format field or from a ".po" name ending. patch_disk_form takes the
 * filled DiskForm and sends raw sectors to patch_sectors. It sends every other kind to
 * patch_tracks.
 */
#include "patcher/disk_forms.hpp"

#include "disk_geometry.hpp"
#include "sector_forms.hpp"
#include "track_forms.hpp"

#include <cstring>
#include <string_view>

namespace {

// Each size is 35 times its track length: 35 × 6656 = 232960 and 35 × 6384 = 223440.
constexpr std::size_t nibble_image_size = 232960;
constexpr std::size_t nibble_track_length = 6656;
constexpr std::size_t short_nibble_image_size = 223440;
constexpr std::size_t short_nibble_track_length = 6384;

// The 2IMG container's header: its fields, and the lengths it may have.
constexpr std::size_t container_header_length_at = 0x08;
constexpr std::size_t container_version_at = 0x0A;
constexpr std::size_t container_format_at = 0x0C;
constexpr std::size_t container_data_offset_at = 0x18;
constexpr std::size_t container_data_length_at = 0x1C;
constexpr std::size_t container_comment_at = 0x20;      // offset, then length
constexpr std::size_t container_creator_data_at = 0x28; // offset, then length
constexpr std::size_t container_fields_end = 0x30;
// Only these two header lengths are accepted; any other is damage.
constexpr std::size_t short_container_header = 52;
constexpr std::size_t container_header = 64;
constexpr std::uint16_t container_version = 1;
// Format field values: 0 and 1 are raw sectors in the two orders, 2 is nibbles, and anything else
// is unsupported.
constexpr std::uint32_t container_order_a = 0;
constexpr std::uint32_t container_order_b = 1;
constexpr std::uint32_t container_nibbles = 2;

bool starts_with(std::span<const std::uint8_t> file, std::string_view text, std::size_t at = 0)
{
    return inside(file, at, text.size())
           && std::memcmp(file.data() + at, text.data(), text.size()) == 0;
}

// Matches the ending case-insensitively, so "disk.PO" is true, while "po" is too short and gives
// false.
bool ends_with_po(std::string_view name)
{
    if (name.size() < 3) {
        return false;
    }
    const std::string_view end = name.substr(name.size() - 3);
    return end[0] == '.' && (end[1] == 'p' || end[1] == 'P') && (end[2] == 'o' || end[2] == 'O');
}

// A chunk after the data of a 2IMG container: absent (both fields 0), or
// inside the file from `end` on; `end` then moves past it.
bool container_chunk_fits(std::span<const std::uint8_t> file, std::size_t field, std::uint64_t& end)
{
    const std::uint32_t offset = read_u32(file, field);
    const std::uint32_t length = read_u32(file, field + 4);
    // An offset of 0 means absent only when the length is 0 as well; a zero offset with a length
    // is damage.
    if (offset == 0) {
        return length == 0;
    }
    // With data at 64 of length 143360, end is 143424, so a chunk at 100 fails because it overlaps
    // the data.
    if (offset < end || !inside(file, offset, length)) {
        return false;
    }
    end = std::uint64_t{offset} + length;
    return true;
}

// Unwraps a 2IMG container: the raw or nibble image it holds.
FormCheck recognise_container(std::span<const std::uint8_t> file, DiskForm& form)
{
    // The fields read below reach byte 0x30, so this guard comes before any header length is
    // trusted.
    if (file.size() < container_fields_end) {
        return FormCheck::damaged;
    }
    const std::uint16_t header_length = read_u16(file, container_header_length_at);
    const std::uint32_t format = read_u32(file, container_format_at);
    const std::uint32_t data_offset = read_u32(file, container_data_offset_at);
    const std::uint32_t data_length = read_u32(file, container_data_length_at);
    if ((header_length != short_container_header && header_length != container_header)
        || header_length > file.size() || data_offset < header_length
        || !inside(file, data_offset, data_length)) {
        return FormCheck::damaged;
    }
    // The comment comes after the data and the creator's chunk after both.
    std::uint64_t end = std::uint64_t{data_offset} + data_length;
    if (!container_chunk_fits(file, container_comment_at, end)
        || !container_chunk_fits(file, container_creator_data_at, end)) {
        return FormCheck::damaged;
    }
    // The version is checked only after the layout, so a broken file reports damage rather than
    // unsupported.
    if (read_u16(file, container_version_at) != container_version) {
        return FormCheck::unsupported;
    }
    if (format == container_order_a || format == container_order_b) {
        form.kind = DiskForm::Kind::raw_sectors;
        form.raw = {data_offset,
                    format == container_order_b ? SectorOrder::order_b : SectorOrder::order_a};
        // The form is filled even when the length is wrong, and the caller sees unsupported.
        return data_length == LOGICAL_IMAGE_SIZE ? FormCheck::ready : FormCheck::unsupported;
    }
    if (format == container_nibbles) {
        form.kind = DiskForm::Kind::nibbles;
        form.nibbles = {data_offset, nibble_track_length};
        return data_length == nibble_image_size ? FormCheck::ready : FormCheck::unsupported;
    }
    return FormCheck::unsupported;
}

bool is_bit_stream(std::span<const std::uint8_t> file)
{
    return (starts_with(file, "WOZ1") || starts_with(file, "WOZ2"))
           && starts_with(file, "\xFF\x0A\x0D\x0A", 4);
}

} // namespace

FormCheck recognise_disk_form(const char* name, std::span<const std::uint8_t> file,
                              std::span<const PatchEntry> table, DiskForm& form)
{
    // Clears the form so that no field from an earlier file survives.
    form = {};
    if (starts_with(file, "2IMG")) {
        return recognise_container(file, form);
    }
    if (is_bit_stream(file)) {
        form.kind = DiskForm::Kind::bit_stream;
        return recognise_bit_stream(file, needed_sectors(table), form.bit_stream);
    }
    // The size fallback is the only place where the name matters, and only for a raw image.
    switch (file.size()) {
    case nibble_image_size:
        form.kind = DiskForm::Kind::nibbles;
        form.nibbles = {0, nibble_track_length};
        return FormCheck::ready;
    case short_nibble_image_size:
        form.kind = DiskForm::Kind::nibbles;
        form.nibbles = {0, short_nibble_track_length};
        return FormCheck::ready;
    case LOGICAL_IMAGE_SIZE:
        form.kind = DiskForm::Kind::raw_sectors;
        form.raw = {0, ends_with_po(name) ? SectorOrder::order_b : SectorOrder::order_a};
        return FormCheck::ready;
    default:
        return FormCheck::size_mismatch;
    }
}

FormResult patch_disk_form(const DiskForm& form, std::span<std::uint8_t> file,
                           std::span<const PatchEntry> table)
{
    if (form.kind == DiskForm::Kind::raw_sectors) {
        // This slice stays inside the file because a ready raw form had its data offset checked
        // with LOGICAL_IMAGE_SIZE bytes after it.
        return patch_sectors(file.subspan(form.raw.data_offset, LOGICAL_IMAGE_SIZE),
                             form.raw.first_order, table);
    }
    return patch_tracks(form, file, table);
}
