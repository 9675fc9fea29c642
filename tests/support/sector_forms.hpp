#pragma once

// The sector images in order A (.dsk, .do) and order B (.po), and the 2IMG
// container, which holds one of them or a nibble image.

#include "disk_basics.hpp"
#include "nibble_form.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace test_support {

struct TwoImgOptions {
    int format = 0; // 0 order A, 1 order B, 2 nibbles
    // Formats 0 and 1: the sectors kept in the order the format does not name.
    bool sectors_in_other_order = false;
    std::uint16_t header_length = 64;
    std::optional<std::uint32_t> data_offset; // the header length when not set
    std::optional<std::uint32_t> block_count; // 280 for format 1, else 0 when not set
    bool locked = false;
    std::optional<unsigned char> volume; // flag bit 8 and the volume in bits 0-7
    std::string comment;                 // no comment chunk when empty
    Bytes creator_data;                  // no creator chunk when empty
    NibbleOptions nibbles;               // format 2
};

FormImage write_order_a(const Bytes& logical);
FormImage write_order_b(const Bytes& logical);
FormImage write_two_img(const Bytes& logical, const TwoImgOptions& options = {});

ReadBack read_order_a(const Bytes& file);
ReadBack read_order_b(const Bytes& file);
ReadBack read_two_img(const Bytes& file, bool sectors_in_other_order = false);

} // namespace test_support
