#pragma once

// What the nibble image and the bit-stream image share: tracks of sectors
// with gaps of sync bytes between their fields, and the damage a test can do
// to one copy of a sector on such a track.

#include "disk_basics.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace test_support {

// Gaps of sync bytes on a track. The defaults fill exactly 6,384 nibbles.
struct TrackLayout {
    std::size_t leading_sync = 48; // before the first address field
    std::size_t gap2 = 6;          // between an address field and its data field
    std::size_t gap3 = 27;         // after each data field
    unsigned char volume = 254;
};

// Short gaps, which leave room on a 6,656-byte track to repeat a sector.
inline constexpr TrackLayout compact_layout{16, 6, 14, 254};

enum class UnusedPairs { zero, wrapped };

// Where a track begins instead of at its leading sync or in a wrapped data
// field.
enum class StartPoint {
    // Within the address prologue of a sector, which then lies across the
    // end of the track: after its D5 on a nibble track, four bits into the D5
    // in a bit stream.
    in_address_prologue,
    // Three bits into the last sync byte before the sector's address field
    // (bit streams): a reader that starts at the track's first bit meets the
    // field out of step.
    in_sync_before_address,
};

struct TrackStart {
    SectorId sector;
    StartPoint point;
};

// What spoils an address field, so that a reader must not take it.
enum class AddressFlaw {
    wrong_checksum, // the checksum of another volume
    no_de,          // the epilogue's DE becomes DF
    no_aa,          // the epilogue's AA becomes AB
};

// A spoilt address field of a sector, followed by a data field of other
// content, put on its track just before the sector's own fields.
struct Decoy {
    SectorId sector;
    AddressFlaw flaw;
};

struct TrackOptions {
    TrackLayout layout;
    UnusedPairs unused_pairs = UnusedPairs::zero;
    // Sectors whose (first) data field is made to run past the end of its
    // track, by starting the track in its middle; one per track.
    std::vector<SectorId> wrapped;
    std::optional<TrackStart> start; // one track's
    std::vector<Decoy> decoys;
    // Sectors that have an address field but no data field: the next
    // sector's address field follows the gap after it.
    std::vector<SectorId> without_data_field;
};

// --- damage -------------------------------------------------------------------

enum class Damage {
    invalid_data_nibble, // a data nibble becomes AA, which no data field holds
    wrong_checksum,      // the checksum nibble holds another data nibble
    no_data_prologue,    // D5 AA AD becomes D5 AA AE
    no_data_epilogue,    // DE AA after the 343 nibbles becomes DF AA
    no_address_field,    // D5 AA 96 becomes D5 AA 97
    other_content,       // the copy reads well, but as other bytes
};

// Damages one copy of a sector on a track, and then stores a bit-stream
// image's CRC anew, unless it was 0.
void damage_sector(FormImage& image, SectorId sector, Damage damage, std::size_t copy = 0);

// Stores the CRC of a bit-stream image anew, unless it is 0.
void refresh_crc(Bytes& file);

} // namespace test_support
