#pragma once

// What the files of the test writers share among themselves, and no test
// needs: byte helpers, tracks built as lists of nibbles, and tracks read back
// as nibbles with the sectors found on them.

#include "track_forms.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support::internals {

inline constexpr unsigned char sync_byte = 0xFF;
inline constexpr std::size_t address_length = 14;
inline constexpr std::size_t data_field_length = 349;
inline constexpr std::array<unsigned char, 3> data_prologue = {0xD5, 0xAA, 0xAD};
inline constexpr std::array<unsigned char, 3> epilogue = {0xDE, 0xAA, 0xEB};

// --- bytes ----------------------------------------------------------------------

unsigned char to_byte(unsigned value);
std::uint32_t to_u32(std::size_t value);
std::uint16_t to_u16(std::size_t value);

// The sector's index in track * 16 + sector order, and its offset in the
// logical image.
std::size_t index_of(SectorId sector);
std::size_t logical_offset(SectorId sector);

// The 6-bit value of a data nibble, or -1 for any other byte.
int value_of_nibble(unsigned char nibble);

// The order-B position of a physical sector.
int order_b_position(int physical);

void put_text(Bytes& file, std::size_t offset, std::string_view text);
void append_text(Bytes& file, std::string_view text);
void append_u32(Bytes& file, std::uint32_t value);

// True when the file begins with a bit-stream image's magic.
bool is_bit_stream(const Bytes& file);

// Bit `bit` of the stream that begins at `offset`, most significant first.
bool bit_at(const Bytes& file, std::size_t offset, std::size_t bit);

// --- tracks as lists of nibbles -----------------------------------------------------

struct TrackNibble {
    unsigned char value;
    bool sync; // followed by two 0 bits in a bit stream
};

// Where a sector's fields begin in a list of nibbles.
struct StreamField {
    int physical;
    std::size_t address;
    std::size_t data;
};

struct TrackStream {
    std::vector<TrackNibble> nibbles;
    std::vector<StreamField> fields;
};

// One revolution of a track: leading sync, then the 16 sectors in ascending
// physical order from `first_physical`, each as address field, gap, data
// field, gap.
TrackStream track_stream(const Bytes& logical, int track, const TrackOptions& options,
                         int first_physical, std::size_t leading_sync);

// The place of a field whose nibbles start at position(index) in its track.
SectorPlace track_place(int track, const StreamField& field, Medium medium,
                        std::size_t track_length,
                        const std::function<std::size_t(std::size_t)>& position);

// The sector of this track that must run past the track's end, if any.
std::optional<int> wrapped_physical(const TrackOptions& options, int track);

// Where this track begins, when the options say: the physical sector and the
// point.
std::optional<std::pair<int, StartPoint>> start_of_track(const TrackOptions& options, int track);

// --- reading tracks -----------------------------------------------------------------

struct NibbleAt {
    unsigned char value;
    std::size_t start; // within the track
};

// The nibbles of a track in the order a reader meets them, and the range of
// indexes at which a field may begin, so that each field is met once.
struct NibbleSequence {
    std::vector<NibbleAt> nibbles;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t track_length = 0;
    bool bits = false;
};

// One copy of a sector found on a track.
struct Occurrence {
    int physical = 0;
    std::string problem; // empty when it decoded
    DecodedSector sector{};
};

// Every sector of `track` whose address field is sound, with its data field
// decoded or the reason it is not.
std::vector<Occurrence> sectors_on_track(const NibbleSequence& sequence, int track);

// Keeps the first reason why the file could not be read.
void fail(ReadBack& read, const std::string& problem);

// Takes each sector of `track` from its copies: `primary` must hold it, and
// every copy anywhere must read the same.
void take_track(ReadBack& read, int track, const std::vector<Occurrence>& primary,
                const std::vector<Occurrence>& others);

} // namespace test_support::internals
