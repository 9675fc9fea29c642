#pragma once

// The nibble image (.nib, and .nb2 with shorter tracks): 35 tracks of nibbles,
// one to a byte.

#include "track_forms.hpp"

#include <cstddef>
#include <optional>

namespace test_support {

struct NibbleOptions : TrackOptions {
    std::size_t track_length = nibble_track_length;
    // A logical sector that every track holds twice: the track begins with it
    // and ends by repeating its start, as a capture longer than one revolution
    // does. Needs short gaps (compact_layout).
    std::optional<int> repeated_sector;
};

FormImage write_nibble_image(const Bytes& logical, const NibbleOptions& options = {});

// 232,960 or 223,440 bytes.
ReadBack read_nibble_image(const Bytes& file);

} // namespace test_support
