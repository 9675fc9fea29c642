/*
 * Writes a logical image as an order-A or order-B sector image, or wraps one of those or a nibble
 * image in a 2IMG container, and records each sector's track, physical sector and file offset; the
 * readers turn such files back into a logical image. A container is built by writing the inner
 * form first, then putting the header before it and moving every recorded offset by the data
 * offset. Reading a container cuts out its data chunk and passes it to the sector or nibble reader
 * that its format field names.
 */
#include "sector_forms.hpp"

#include "form_internals.hpp"

#include <algorithm>
#include <stdexcept>

namespace test_support {

using internals::append_text;
using internals::logical_offset;
using internals::order_b_position;
using internals::put_text;
using internals::to_u32;

namespace {

// A sector image has no framing of its own, so only its size is checked, every sector counts as
// readable, and order B is put back into logical order.
ReadBack read_sector_image(const Bytes& file, bool order_b)
{
    ReadBack read;
    if (file.size() != image_size) {
        read.error = "not " + std::to_string(image_size) + " bytes";
        return read;
    }
    read.image = order_b ? from_order_b(file) : file;
    std::fill(read.readable.begin(), read.readable.end(), true);
    return read;
}

} // namespace

FormImage write_order_a(const Bytes& logical)
{
    // The order-A file is the logical image unchanged, so each sector's offset is just its logical
    // offset.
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
            // In order B a sector is stored in the slot given by its physical sector's order-B
            // position, not by its logical sector number.
            place.offset = logical_offset({track, order_b_position(place.physical_sector)});
            image.places.push_back(place);
        }
    }
    return image;
}

namespace {

// The 64-byte header (or `header_length` bytes) of a 2IMG container whose data
// chunk of `data_length` bytes begins at `data_offset`, with the bytes up to
// the data.
Bytes two_img_header(const TwoImgOptions& options, std::uint32_t data_offset,
                     std::size_t data_length)
{
    // The comment chunk follows the data and the creator chunk follows the comment; with an empty
    // comment both offsets equal the end of the data.
    const std::size_t comment_offset = data_offset + data_length;
    const std::size_t creator_offset = comment_offset + options.comment.size();
    // The result spans the header and any gap up to data_offset, so the caller appends the data
    // right after it.
    Bytes file(data_offset, 0);
    // Bytes between the header and the data belong to neither: a pattern that
    // a patch must leave alone.
    std::fill(file.begin() + options.header_length, file.end(), 0xE7);
    put_text(file, 0, "2IMG");
    put_text(file, 4, "ZRMT");
    put_u16(file, 8, options.header_length);
    put_u16(file, 10, 1);
    put_u32(file, 12, static_cast<std::uint32_t>(options.format));
    // Bit 31 marks the disk locked; a volume sets bit 8 and puts the volume number in the low
    // byte.
    std::uint32_t flags = options.locked ? 0x80000000U : 0;
    if (options.volume) {
        flags |= 0x100U | *options.volume;
    }
    put_u32(file, 16, flags);
    put_u32(file, 20, options.block_count.value_or(options.format == 1 ? 280 : 0));
    put_u32(file, 24, data_offset);
    put_u32(file, 28, to_u32(data_length));
    if (!options.comment.empty()) {
        put_u32(file, 32, to_u32(comment_offset));
        put_u32(file, 36, to_u32(options.comment.size()));
    }
    if (!options.creator_data.empty()) {
        put_u32(file, 40, to_u32(creator_offset));
        put_u32(file, 44, to_u32(options.creator_data.size()));
    }
    return file;
}

} // namespace

FormImage write_two_img(const Bytes& logical, const TwoImgOptions& options)
{
    // Format 1 alone gives order B, format 0 with sectors_in_other_order also gives order B, and
    // format 1 with it gives order A.
    const bool order_b = (options.format == 1) != options.sectors_in_other_order;
    FormImage data = options.format == 2 ? write_nibble_image(logical, options.nibbles)
                     : order_b           ? write_order_b(logical)
                                         : write_order_a(logical);
    const std::uint32_t data_offset = options.data_offset.value_or(options.header_length);
    // A header shorter than 48 bytes is refused, as is a data offset that would start inside the
    // header.
    if (data_offset < options.header_length || options.header_length < 48) {
        throw std::invalid_argument("the data would overlap the 2IMG header");
    }
    FormImage image;
    Bytes& file = image.file;
    file = two_img_header(options, data_offset, data.file.size());
    file.insert(file.end(), data.file.begin(), data.file.end());
    append_text(file, options.comment);
    file.insert(file.end(), options.creator_data.begin(), options.creator_data.end());
    // Each place is copied and moved by data_offset, so its offset points into the container
    // rather than into the inner image.
    for (SectorPlace place : data.places) {
        place.offset += data_offset;
        image.places.push_back(place);
    }
    return image;
}

ReadBack read_order_a(const Bytes& file)
{
    return read_sector_image(file, false);
}

ReadBack read_order_b(const Bytes& file)
{
    return read_sector_image(file, true);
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
    // The offset is checked against the file size first, so subtracting it from the size cannot
    // wrap when the length is compared.
    if (offset < 48 || offset > file.size() || length > file.size() - offset) {
        read.error = "the data chunk runs past the end";
        return read;
    }
    const Bytes data(file.begin() + static_cast<std::ptrdiff_t>(offset),
                     file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    switch (format) {
    case 0:
        // The flag swaps the order just as write_two_img does, so a file written with
        // sectors_in_other_order reads back correctly only when the same flag is passed.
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

} // namespace test_support
