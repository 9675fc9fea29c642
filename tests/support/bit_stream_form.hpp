#pragma once

// The bit-stream image, versions 1 ("WOZ1") and 2 ("WOZ2"): its tracks as
// streams of bits, with its chunks around them.

#include "track_forms.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A data nibble written one bit late, so that it lies 9 bits after the one
// before it.
struct LooseNibble {
    SectorId sector;
    std::size_t nibble; // 0-342
};

struct BitStreamOptions : TrackOptions {
    int version = 2; // 1 ("WOZ1") or 2 ("WOZ2")
    bool store_crc = true;
    unsigned char disk_type = 1;
    // Quarter tracks 4t-1 and 4t+1 of this track point at a second record
    // that holds the same track, rotated otherwise.
    std::optional<int> second_record_track;
    bool second_record_after_only = false; // 4t+1 names it; 4t-1 names the first
    // Only quarter track 4t of each track names its record; 4t-1 and 4t+1
    // name none.
    bool lone_quarter_tracks = false;
    std::string meta;  // the content of a META chunk; none when empty
    bool writ = false; // a WRIT chunk (version 2)
    // A FLUX chunk whose entry for this quarter track points at a record of
    // flux timings (version 2; INFO version 3).
    std::optional<int> flux_quarter_track;
    std::vector<LooseNibble> loose_nibbles;
};

FormImage write_bit_stream(const Bytes& logical, const BitStreamOptions& options = {});
ReadBack read_bit_stream(const Bytes& file);

} // namespace test_support
