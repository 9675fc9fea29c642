#include "bit_stream_layout.hpp"
#include "crc32.hpp"
#include "plain_nibbles.hpp"
#include "sector_codec.hpp"
#include "track_forms.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

// One revolution of a track, as bits. In a nibble image each byte is one
// nibble, so its nibbles lie at whole bytes.
struct TrackStream {
    std::span<std::uint8_t> bytes;
    std::uint64_t bit_count;
    bool whole_bytes;
};

// A nibble and the place of its first bit, counted on from the start of the
// first revolution read (positions go on past the end of the track).
struct Nibble {
    std::uint8_t value;
    std::uint64_t start;
};

// Reads nibbles from a track as a drive's controller latches them: zero bits
// before a nibble are skipped, and a nibble is complete when its top bit is
// set, so it is its first one bit and the seven bits after it. Stops at
// `limit`, and inside a field at a longer run of zeros than a written track
// holds, so that no field read costs more than its length. A bit stream is
// read through a 64-bit window of the bits from `position` on: the zeros
// before a nibble are skipped in one step, its eight bits taken at once.
struct NibbleReader {
    const TrackStream& stream;
    std::uint64_t position;
    std::uint64_t limit;
    std::uint64_t longest_zero_run;
    std::uint64_t window; // the bits from `position` on, the first the highest;
    unsigned window_bits; // how many of them are read in (the rest are zero)
};

constexpr std::uint64_t any_zero_run = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t field_zero_run = 16;

NibbleReader reader_at(const TrackStream& stream, std::uint64_t position, std::uint64_t limit,
                       std::uint64_t longest_zero_run)
{
    return {stream, position, limit, longest_zero_run, 0, 0};
}

// The byte of `bytes` that holds bit `bit` of a stream, a bit below the
// stream's bit_count: an index into a span in memory, where 32-bit targets
// count in 32 bits.
std::size_t byte_of(std::uint64_t bit)
{
    return static_cast<std::size_t>(bit >> 3);
}

// The 64 bits of a stream from bit `bit` (below its bit count) on, the first
// the highest, where they end within a byte of the end of the track or go on
// at its start.
[[gnu::noinline]] std::uint64_t window_near_end(const TrackStream& stream, std::uint64_t bit)
{
    std::uint64_t window = 0;
    if (stream.bit_count - bit >= 64) {
        // Bits up to bit + 63 lie in the track, so do the bytes read here.
        const std::uint8_t* const bytes = stream.bytes.data() + byte_of(bit);
        const auto shift = static_cast<unsigned>(bit & 7);
        return shift == 0 ? bits_at<false>(bytes, 0) : bits_at<true>(bytes, shift);
    }
    for (int i = 0; i < 64; ++i) {
        window = window << 1 | ((unsigned{stream.bytes[byte_of(bit)]} >> (7 - (bit & 7))) & 1U);
        bit = bit + 1 == stream.bit_count ? 0 : bit + 1;
    }
    return window;
}

// The 64 bits of a stream from bit `bit` (below its bit count) on, the first
// the highest, going on at the start of the track after its end.
inline std::uint64_t window_at(const TrackStream& stream, std::uint64_t bit)
{
    if (stream.bit_count - bit >= 72) {
        // The byte after the window's bits lies in the track too: shifted in
        // whole, it brings nothing when the window starts on a byte.
        return bits_at<true>(stream.bytes.data() + byte_of(bit), static_cast<unsigned>(bit & 7));
    }
    return window_near_end(stream, bit);
}

void refill_window(NibbleReader& reader)
{
    reader.window = window_at(reader.stream, reader.position % reader.stream.bit_count);
    reader.window_bits = 64;
}

// Moves the reader on by `bits`, keeping what is left of its window.
void advance(NibbleReader& reader, std::uint64_t bits)
{
    reader.position += bits;
    if (bits < reader.window_bits) {
        reader.window <<= bits;
        reader.window_bits -= static_cast<unsigned>(bits);
    } else {
        reader.window = 0;
        reader.window_bits = 0;
    }
}

// Moves a reader to `position`, as a new one.
void move_reader(NibbleReader& reader, std::uint64_t position)
{
    reader.position = position;
    reader.window = 0;
    reader.window_bits = 0;
}

// The next nibble when it and the zeros before it lie in the window, before
// the limit and within the zero run, as they mostly do: takes it and moves
// on. False, changing nothing, otherwise.
inline bool nibble_in_window(std::uint64_t& window, unsigned& window_bits, std::uint64_t& position,
                             std::uint64_t limit, std::uint64_t longest_zero_run, Nibble& nibble)
{
    const auto first_one = static_cast<unsigned>(std::countl_zero(window));
    if (first_one + 8 > window_bits || first_one > longest_zero_run || position >= limit
        || limit - position < first_one + 8) {
        return false;
    }
    const std::uint64_t from_one = window << first_one;
    nibble = {static_cast<std::uint8_t>(from_one >> 56), position + first_one};
    window = from_one << 8;
    window_bits -= first_one + 8;
    position += first_one + 8;
    return true;
}

// A nibble of a bit stream. On failure the reader stops where the bit by bit
// latch would: after the zero that makes the run too long, or at the limit.
bool next_stream_nibble(NibbleReader& reader, Nibble& nibble)
{
    if (reader.window_bits < 16) {
        refill_window(reader);
    }
    if (nibble_in_window(reader.window, reader.window_bits, reader.position, reader.limit,
                         reader.longest_zero_run, nibble)) {
        return true;
    }
    std::uint64_t zeros = 0;
    for (;;) {
        if (reader.position >= reader.limit) {
            return false;
        }
        if (reader.window_bits < 8) {
            refill_window(reader);
        }
        const auto leading = static_cast<std::uint64_t>(std::countl_zero(reader.window));
        const bool one_found = leading < reader.window_bits;
        const std::uint64_t skip = one_found ? leading : reader.window_bits;
        const std::uint64_t room = reader.limit - reader.position;
        const std::uint64_t stop = std::min(skip, room);
        if (reader.longest_zero_run - zeros < stop) {
            advance(reader, reader.longest_zero_run - zeros + 1);
            return false;
        }
        advance(reader, stop);
        zeros += stop;
        if (stop == room) {
            return false;
        }
        if (!one_found) {
            continue;
        }
        if (room - stop < 8) {
            advance(reader, room - stop);
            return false;
        }
        if (reader.window_bits < 8) {
            refill_window(reader);
        }
        nibble = {static_cast<std::uint8_t>(reader.window >> 56), reader.position};
        advance(reader, 8);
        return true;
    }
}

bool next_nibble(NibbleReader& reader, Nibble& nibble)
{
    const TrackStream& stream = reader.stream;
    if (!stream.whole_bytes) {
        return next_stream_nibble(reader, nibble);
    }
    if (reader.position >= reader.limit) {
        return false;
    }
    nibble = {stream.bytes[byte_of(reader.position % stream.bit_count)], reader.position};
    reader.position += 8;
    return true;
}

// Eight nibbles one straight after the other from the reader's place
// (in a bit stream, each byte of the window with its top bit set), before
// its limit: taken in one step, as next_nibble() would take them one by one.
// False, changing nothing the reader reads, otherwise.
bool eight_end_to_end(NibbleReader& reader, std::span<std::uint8_t> eight)
{
    const TrackStream& stream = reader.stream;
    if (reader.position >= reader.limit || reader.limit - reader.position < 64) {
        return false;
    }
    if (stream.whole_bytes) {
        const std::size_t at = byte_of(reader.position % stream.bit_count);
        for (std::size_t i = 0; i < 8; ++i) {
            eight[i] =
                stream.bytes[at + i < stream.bytes.size() ? at + i : at + i - stream.bytes.size()];
        }
        reader.position += 64;
        return true;
    }
    if (reader.window_bits < 64) {
        refill_window(reader);
    }
    if ((reader.window & byte_tops) != byte_tops) {
        return false;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        eight[i] = static_cast<std::uint8_t>(reader.window >> (56 - 8 * i));
    }
    advance(reader, 64);
    return true;
}

bool next_two_are(NibbleReader& reader, std::uint8_t first, std::uint8_t second)
{
    Nibble a{};
    Nibble b{};
    return next_nibble(reader, a) && a.value == first && next_nibble(reader, b)
           && b.value == second;
}

struct AddressField {
    std::uint8_t track;
    std::uint8_t sector;
};

// The eight nibbles of an address field and the first two of its epilogue,
// when all ten follow one another at once from the reader's place in a bit
// stream, before its limit, as they mostly do: taken from two windows. False,
// changing nothing, otherwise.
bool ten_end_to_end(NibbleReader& reader, std::array<std::uint8_t, 8>& nibbles,
                    std::array<std::uint8_t, 2>& epilogue)
{
    const TrackStream& stream = reader.stream;
    if (stream.whole_bytes || reader.position >= reader.limit
        || reader.limit - reader.position < 80) {
        return false;
    }
    const std::uint64_t bit = reader.position % stream.bit_count;
    const std::uint64_t first = window_at(stream, bit);
    const std::uint64_t after = window_at(stream, (bit + 64) % stream.bit_count) >> 48;
    if ((first & byte_tops) != byte_tops || (after & 0x8080U) != 0x8080U) {
        return false;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        nibbles[i] = static_cast<std::uint8_t>(first >> (56 - 8 * i));
    }
    epilogue = {static_cast<std::uint8_t>(after >> 8), static_cast<std::uint8_t>(after)};
    move_reader(reader, reader.position + 80);
    return true;
}

// Decodes an address field's eight nibbles into `address`: true when each is
// a four-and-four nibble (its odd bits set) and the checksum matches.
bool address_checks(const std::array<std::uint8_t, 8>& nibbles, AddressField& address)
{
    const std::uint8_t volume = decode_4_and_4(nibbles[0], nibbles[1]);
    address.track = decode_4_and_4(nibbles[2], nibbles[3]);
    address.sector = decode_4_and_4(nibbles[4], nibbles[5]);
    const std::uint8_t checksum = decode_4_and_4(nibbles[6], nibbles[7]);
    return std::all_of(nibbles.begin(), nibbles.end(),
                       [](std::uint8_t value) { return (value & 0xAAU) == 0xAAU; })
           && (volume ^ address.track ^ address.sector) == checksum;
}

// The eight nibbles after an address prologue, their checksum, and the
// first two nibbles of the epilogue (the third is often damaged on disks).
bool read_address_field(NibbleReader& reader, AddressField& address)
{
    std::array<std::uint8_t, 8> nibbles{};
    if (std::array<std::uint8_t, 2> epilogue{}; ten_end_to_end(reader, nibbles, epilogue)) {
        return address_checks(nibbles, address) && epilogue[0] == 0xDE && epilogue[1] == 0xAA;
    }
    if (!eight_end_to_end(reader, nibbles)) {
        for (std::uint8_t& value : nibbles) {
            Nibble nibble{};
            if (!next_nibble(reader, nibble) || (nibble.value & 0xAAU) != 0xAAU) {
                return false;
            }
            value = nibble.value;
        }
    }
    return address_checks(nibbles, address) && next_two_are(reader, 0xDE, 0xAA);
}

// Nibbles each 8 bits after the one before from the reader's place, into
// `nibbles`, as next_nibble() would read them: false when one is not there,
// not read or not at once.
bool read_nibble_by_nibble(NibbleReader& reader, std::span<std::uint8_t> nibbles)
{
    const std::uint64_t first_start = reader.position;
    for (std::size_t k = 0; k < nibbles.size(); ++k) {
        while (k + 8 <= nibbles.size() && eight_end_to_end(reader, nibbles.subspan(k, 8))) {
            k += 8;
        }
        if (k == nibbles.size()) {
            break;
        }
        Nibble nibble{};
        if (!next_nibble(reader, nibble) || nibble.start != first_start + 8 * k) {
            return false;
        }
        nibbles[k] = nibble.value;
    }
    return true;
}

// The same, from a bit stream's bytes when the nibbles and the byte after
// them lie in the track, before the reader's limit: each is the byte at its
// place shifted into step, and must have its top bit set.
template <bool shifted>
bool read_shifted_bytes(const std::uint8_t* at, unsigned shift, std::span<std::uint8_t> nibbles)
{
    std::uint64_t tops = byte_tops;
    std::size_t k = 0;
    for (; k + 8 <= nibbles.size(); k += 8) {
        std::uint64_t window = bits_at<shifted>(at + k, shift);
        tops &= window;
        if constexpr (std::endian::native == std::endian::little) {
            window = __builtin_bswap64(window); // the first nibble the lowest byte
        }
        std::memcpy(nibbles.data() + k, &window, sizeof window);
    }
    unsigned top = 0x80U;
    for (; k < nibbles.size(); ++k) {
        nibbles[k] = shifted ? static_cast<std::uint8_t>(unsigned{at[k]} << shift
                                                         | unsigned{at[k + 1]} >> (8 - shift))
                             : at[k];
        top &= nibbles[k];
    }
    return tops == byte_tops && top != 0;
}

// Nibbles each 8 bits after the one before from the reader's place, into
// `nibbles`, as read_nibble_by_nibble() reads them and stopping where it
// stops: from the bytes at once where they lie so.
bool read_end_to_end(NibbleReader& reader, std::span<std::uint8_t> nibbles)
{
    const TrackStream& stream = reader.stream;
    const std::uint64_t bits = 8 * std::uint64_t{nibbles.size()};
    const std::uint64_t bit = reader.position % stream.bit_count;
    if (stream.whole_bytes || reader.position >= reader.limit
        || reader.limit - reader.position < bits || stream.bit_count - bit < bits + 8) {
        return read_nibble_by_nibble(reader, nibbles);
    }
    const std::uint8_t* const at = stream.bytes.data() + byte_of(bit);
    const auto shift = static_cast<unsigned>(bit & 7);
    const bool read = shift == 0 ? read_shifted_bytes<false>(at, shift, nibbles)
                                 : read_shifted_bytes<true>(at, shift, nibbles);
    if (!read) {
        // Stop where the reader would: the place of a field read tells
        // which fields overlap.
        return read_nibble_by_nibble(reader, nibbles);
    }
    move_reader(reader, reader.position + bits);
    return true;
}

// The data field that follows an address field: its prologue within a gap's
// length and before any other address field, its 343 nibbles each 8 bits
// after the one before, and the first two nibbles of its epilogue.
constexpr int longest_gap = 64;

bool read_data_field(NibbleReader& reader, std::array<std::uint8_t, DATA_FIELD_NIBBLES>& nibbles,
                     std::uint64_t& first_bit)
{
    std::uint8_t before_last = 0;
    std::uint8_t last = 0;
    for (int read = 0;; ++read) {
        Nibble nibble{};
        if (read == longest_gap || !next_nibble(reader, nibble)) {
            return false;
        }
        if (before_last == 0xD5 && last == 0xAA) {
            if (nibble.value == 0xAD) {
                break;
            }
            if (nibble.value == 0x96) {
                return false;
            }
        }
        before_last = last;
        last = nibble.value;
    }
    Nibble first{};
    if (!next_nibble(reader, first)) {
        return false;
    }
    first_bit = first.start % reader.stream.bit_count;
    nibbles[0] = first.value;
    if (!read_end_to_end(reader, std::span{nibbles}.subspan(1))) {
        return false;
    }
    return next_two_are(reader, 0xDE, 0xAA);
}

// Where one copy of a sector lies: its stream, the first bit of its 343 data
// nibbles, and the unused bit pairs it holds, to be kept when re-encoded.
struct SectorCopy {
    std::uint8_t stream;
    std::uint64_t first_bit;
    std::uint8_t unused_pairs;
};

// A sector repeated more often than this on its tracks is refused.
constexpr int most_copies = 8;

// What is known of a sector that the table needs: its copies and its bytes
// as read (zero until one is).
struct SectorSlot {
    bool unreadable;
    int copies;
    std::array<SectorCopy, most_copies> copy;
    std::array<std::uint8_t, SECTOR_SIZE> decoded;
};

// A track's record, and those of the quarter tracks on either side of it.
constexpr int most_streams = TRACK_COUNT * 3;

constexpr std::int16_t not_needed = -1;

// The work of one run: a slot for each sector the table needs and no other,
// in the order of the sectors on the disk, and the streams read.
struct TrackWork {
    std::array<std::int16_t, sector_count> slot_index; // by logical sector index
    std::span<SectorSlot> slots;
    std::array<TrackStream, most_streams> streams;
    int stream_count;
};

// The slot of the sector with logical index `index`, or nullptr when the
// table does not need it.
SectorSlot* slot_of(TrackWork& work, int index)
{
    const std::int16_t slot = work.slot_index[static_cast<std::size_t>(index)];
    return slot == not_needed ? nullptr : &work.slots[static_cast<std::size_t>(slot)];
}

void take_copy(SectorSlot& slot, SectorCopy copy,
               const std::array<std::uint8_t, DATA_FIELD_NIBBLES>& nibbles)
{
    std::array<std::uint8_t, SECTOR_SIZE> data{};
    if (slot.copies == most_copies || !decode_data_field(nibbles, data, copy.unused_pairs)) {
        slot.unreadable = true;
        return;
    }
    if (slot.copies == 0) {
        slot.decoded = data;
    } else if (data != slot.decoded) {
        slot.unreadable = true; // its copies disagree: which one is the sector?
        return;
    }
    slot.copy[static_cast<std::size_t>(slot.copies++)] = copy;
}

void mark_track_unreadable(TrackWork& work, int track)
{
    for (int s = 0; s < SECTORS_PER_TRACK; ++s) {
        if (SectorSlot* const slot = slot_of(work, track * SECTORS_PER_TRACK + s)) {
            slot->unreadable = true;
        }
    }
}

// The stretch of a track that one sector's fields take, from its address
// prologue to its data epilogue.
struct FieldPlace {
    std::uint64_t start; // on the track, below its bit count
    std::uint64_t length;
    int index; // the sector's
};

bool overlap(const FieldPlace& a, const FieldPlace& b, std::uint64_t bit_count)
{
    return (b.start + bit_count - a.start) % bit_count < a.length
           || (a.start + bit_count - b.start) % bit_count < b.length;
}

// How far the search for address fields goes on past the end of a track: far
// enough for the reader to fall into step with the nibbles again after the
// arbitrary start, so that a field near the start that was read out of step
// the first time is found the second.
constexpr std::uint64_t rescan_bits = 4096;

// The last two nibbles that a scan for address prologues has read since it
// started or took a field (0 when none), the later one in the low byte, and
// the place of the last D5 read, the first nibble of a prologue.
struct PrologueSearch {
    std::uint32_t last_two;
    std::uint64_t d5_start;
};

// Whether `value` at `start`, after the last two, completes an address
// prologue D5 AA 96, then beginning at `field_start`; moves the search on.
bool completes_prologue(PrologueSearch& search, std::uint8_t value, std::uint64_t start,
                        std::uint64_t& field_start)
{
    const std::uint32_t last_three = (search.last_two << 8 | value) & 0xFFFFFFU;
    search.last_two = last_three & 0xFFFFU;
    if (value == 0xD5) {
        search.d5_start = start;
    }
    field_start = search.d5_start;
    return last_three == 0xD5AA96U;
}

// The scan's run over windows of eight plain nibbles, as one window after
// another would take them: from `position`, where the window `window` is
// plain, on while the windows are plain, begin before `far_from_limit` and
// lie in the track without running across its end. Returns the bits taken,
// a whole number of windows, and the last two nibbles in `last_two`.
std::uint64_t plain_run(const TrackStream& stream, std::uint64_t position,
                        std::uint64_t far_from_limit, std::uint64_t window, std::uint32_t& last_two)
{
    const std::uint64_t bit = position % stream.bit_count;
    // A window from bit b lies in the track when bit_count - b >= 64.
    const std::uint64_t in_track = stream.bit_count - bit >= 64 ? (stream.bit_count - bit) / 64 : 1;
    const std::uint64_t before_limit = (far_from_limit - position + 63) / 64;
    const std::uint64_t most = std::min(in_track, before_limit);
    last_two = static_cast<std::uint32_t>(window & 0xFFFFU);
    if (most < 2) {
        return 64;
    }
    const std::uint64_t count =
        count_plain_windows(plain_run_chosen_path(), stream.bytes.subspan(byte_of(bit)),
                            static_cast<unsigned>(bit & 7), most, last_two);
    return 64 * count;
}

// Whether the last two nibbles let nibbles that are not D5 be taken without
// looking at each: none of them can then complete a prologue, which needs a
// D5 two nibbles before its 96.
bool no_prologue_pending(std::uint32_t last_two)
{
    return (last_two & 0xFFU) != 0xD5 && last_two != 0xD5AAU;
}

// How many nibbles end to end a window (its first bit the highest, at the
// start of a nibble) begins with before one that is not plain, 0 to 8.
unsigned leading_plain_nibbles(std::uint64_t window)
{
    const std::uint64_t wrong = not_plain_bytes(window);
    return wrong == 0 ? 8 : static_cast<unsigned>(std::countl_zero(wrong)) / 8;
}

// The last two nibbles after `count` (1 to 7) more from the top of `window`.
std::uint32_t last_two_after(std::uint32_t last_two, std::uint64_t window, unsigned count)
{
    const std::uint64_t taken = window >> (64 - 8 * count);
    return static_cast<std::uint32_t>((count == 1 ? last_two << 8 | taken : taken) & 0xFFFFU);
}

// Six ten-bit sync nibbles, FF and two zeros, as the gaps between fields
// hold them, from the zeros on: in the top 60 bits of a window.
constexpr std::uint64_t make_six_syncs()
{
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) {
        bits = bits << 10 | 0x0FFU;
    }
    return bits << 4;
}
constexpr std::uint64_t six_syncs = make_six_syncs();

// How many bits of whole sync nibbles, each two zeros and an FF, a window
// begins with: 0 to 60, ten a nibble.
unsigned sync_bits(std::uint64_t window)
{
    const auto same = std::min(static_cast<unsigned>(std::countl_zero(window ^ six_syncs)), 60U);
    return same - same % 10;
}

// The place on the track of a place of the scan, which goes on at most one
// revolution past the end.
std::uint64_t on_track(const TrackStream& stream, std::uint64_t position)
{
    return position >= stream.bit_count ? position - stream.bit_count : position;
}

// The next address prologue D5 AA 96 of a bit stream: the scan stops after
// it, and `field_start` is the place of its first nibble. Far from the limit
// it goes in steps, each from the 64 bits at its place: a run of windows of
// plain nibbles, the nibbles end to end that no prologue can be among, the
// syncs of a gap, the zeros of a long run, or else one nibble. Near the limit
// the reader takes one nibble at a time with its own checks.
bool next_stream_prologue(NibbleReader& scan, PrologueSearch& search, std::uint64_t& field_start)
{
    const TrackStream& stream = scan.stream;
    // Below this place a nibble and up to 64 zeros before it end before the
    // limit; inside a field the reader's own checks are needed throughout.
    const std::uint64_t far_from_limit =
        scan.limit > 72 && scan.longest_zero_run >= 64 ? scan.limit - 72 : 0;
    std::uint64_t position = scan.position;
    PrologueSearch here = search;
    while (position < far_from_limit) {
        const std::uint64_t window = window_at(stream, on_track(stream, position));
        const auto zeros = static_cast<unsigned>(std::countl_zero(window));
        if (zeros == 0 && no_prologue_pending(here.last_two)) {
            const unsigned plain = leading_plain_nibbles(window);
            if (plain == 8) {
                position += plain_run(stream, position, far_from_limit, window, here.last_two);
                continue;
            }
            if (plain != 0) {
                here.last_two = last_two_after(here.last_two, window, plain);
                position += 8 * std::uint64_t{plain};
                continue;
            }
        }
        if (zeros == 2) {
            if (const unsigned syncs = sync_bits(window); syncs != 0) {
                here.last_two =
                    last_two_after(here.last_two, ~std::uint64_t{0}, syncs == 10 ? 1 : 2);
                position += syncs;
                continue;
            }
        }
        if (zeros > 56) {
            position += zeros; // a nibble does not begin in this window
            continue;
        }
        // The nibble after the zeros, and those that follow it at once in
        // the window, each looked at.
        const std::uint64_t from_one = window << zeros;
        const std::uint64_t tops_clear = ~from_one & byte_tops;
        const unsigned count =
            std::min(tops_clear == 0 ? 8U : static_cast<unsigned>(std::countl_zero(tops_clear)) / 8,
                     (64 - zeros) / 8);
        position += zeros;
        for (unsigned k = 0; k < count; ++k) {
            const auto value = static_cast<std::uint8_t>(from_one >> (56 - 8 * k));
            position += 8;
            if (completes_prologue(here, value, position - 8, field_start)) {
                move_reader(scan, position);
                search = here;
                return true;
            }
        }
    }
    move_reader(scan, position);
    Nibble nibble{};
    while (next_stream_nibble(scan, nibble)) {
        if (completes_prologue(here, nibble.value, nibble.start, field_start)) {
            search = here;
            return true;
        }
    }
    search = here;
    return false;
}

// The same in a nibble image, whose nibbles are its bytes: a search for the
// byte D5 followed by AA 96 (no prologue begins inside another, and the two
// nibbles before the scan's place are never D5 AA but after a prologue).
bool next_byte_prologue(NibbleReader& scan, std::uint64_t& field_start)
{
    const std::span<const std::uint8_t> bytes = scan.stream.bytes;
    const std::uint64_t length = bytes.size();
    const std::uint64_t end = scan.limit / 8; // the nibbles that may be read
    for (std::uint64_t first = scan.position / 8; first + 2 < end;) {
        const std::uint64_t at = first % length;
        const std::uint64_t run = std::min(length - at, end - 2 - first);
        const auto* const begin = bytes.data() + at;
        const auto* const found = static_cast<const std::uint8_t*>(
            std::memchr(begin, 0xD5, static_cast<std::size_t>(run)));
        if (found == nullptr) {
            first += run;
            continue;
        }
        first += static_cast<std::uint64_t>(found - begin);
        if (bytes[static_cast<std::size_t>((first + 1) % length)] == 0xAA
            && bytes[static_cast<std::size_t>((first + 2) % length)] == 0x96) {
            field_start = 8 * first;
            move_reader(scan, 8 * (first + 3));
            return true;
        }
        ++first;
    }
    return false;
}

bool next_prologue(NibbleReader& scan, PrologueSearch& search, std::uint64_t& field_start)
{
    return scan.stream.whole_bytes ? next_byte_prologue(scan, field_start)
                                   : next_stream_prologue(scan, search, field_start);
}

// Moves the scan past an address field that was read whole, up to `field_end`
// after the first two nibbles of its epilogue, when they lie before its
// limit: the scan would read the same nibbles (none over 16 zeros after
// another) and find no prologue among them, as none of them is 96 and the
// only D5 is the prologue's own. It would end with DE AA as its last two.
void skip_address_field(NibbleReader& scan, PrologueSearch& search, std::uint64_t field_end)
{
    if (field_end <= scan.limit) {
        move_reader(scan, field_end);
        search.last_two = 0xDEAAU;
    }
}

// Reads the data field after the address field of a needed sector at
// `field_start`, and takes its copy unless it overlaps a field already read.
// Returns false when the track holds too many fields to keep apart.
bool read_sector_at(TrackWork& work, std::uint8_t stream_index, NibbleReader& field,
                    std::uint64_t field_start, int index, std::array<FieldPlace, 64>& places,
                    std::size_t& place_count)
{
    const TrackStream& stream = work.streams[stream_index];
    SectorSlot& slot = *slot_of(work, index);
    auto* const seen_end = places.begin() + static_cast<std::ptrdiff_t>(place_count);
    if (place_count == places.size()) {
        return false;
    }
    std::array<std::uint8_t, DATA_FIELD_NIBBLES> nibbles{};
    SectorCopy copy{stream_index, 0, 0};
    const bool read = read_data_field(field, nibbles, copy.first_bit);
    const FieldPlace here{field_start % stream.bit_count, field.position - field_start, index};
    for (auto* place = places.begin(); place != seen_end; ++place) {
        if (overlap(*place, here, stream.bit_count)) {
            slot_of(work, place->index)->unreadable = true;
            slot.unreadable = true;
        }
    }
    places[place_count++] = here;
    if (read) {
        take_copy(slot, copy, nibbles);
    } else {
        slot.unreadable = true;
    }
    return true;
}

// Finds every address field of `track` in one stream, over one revolution
// and the start of a second (a field that begins before the end of the
// track is read on across it, whole), and takes the
// data of each needed sector once per place on the track. Fields that
// overlap one another (read in two ways) make their sectors unreadable.
void scan_stream(TrackWork& work, std::uint8_t stream_index, int track)
{
    const TrackStream& stream = work.streams[stream_index];
    std::array<FieldPlace, 64> places{};
    std::size_t place_count = 0;
    NibbleReader scan = reader_at(
        stream, 0, stream.bit_count + std::min(stream.bit_count, rescan_bits), any_zero_run);
    PrologueSearch search{};
    std::uint64_t field_start = 0;
    while (next_prologue(scan, search, field_start)) {
        // A sector never takes more than one revolution.
        NibbleReader field =
            reader_at(stream, scan.position, field_start + stream.bit_count, field_zero_run);
        AddressField address{};
        if (!read_address_field(field, address)) {
            continue;
        }
        skip_address_field(scan, search, field.position);
        if (address.track != track || address.sector >= SECTORS_PER_TRACK) {
            continue;
        }
        const int index = track * SECTORS_PER_TRACK + order_a_position[address.sector];
        const std::uint64_t start = field_start % stream.bit_count;
        auto* const seen_end = places.begin() + static_cast<std::ptrdiff_t>(place_count);
        const bool seen = std::any_of(places.begin(), seen_end, [&](const FieldPlace& place) {
            return place.start == start;
        });
        if (slot_of(work, index) == nullptr || seen) {
            continue;
        }
        if (!read_sector_at(work, stream_index, field, field_start, index, places, place_count)) {
            mark_track_unreadable(work, track);
            return;
        }
        move_reader(scan, field.position);
        search = {};
    }
}

bool add_stream(TrackWork& work, TrackStream stream)
{
    if (stream.bit_count == 0 || work.stream_count == most_streams) {
        return false;
    }
    work.streams[static_cast<std::size_t>(work.stream_count++)] = stream;
    return true;
}

// The stream of a bit-stream image's track record (checked when recognised).
TrackStream record_stream(const BitStreamForm& form, std::span<std::uint8_t> file,
                          std::uint8_t record)
{
    if (form.version == 1) {
        const std::size_t at = form.track_records + v1_record_size * record;
        return {file.subspan(at, v1_stream_capacity), read_u16(file, at + v1_bit_count_at), false};
    }
    const std::size_t entry = form.track_records + v2_entry_size * record;
    const std::size_t start = read_u16(file, entry);
    const std::size_t blocks = read_u16(file, entry + 2);
    return {file.subspan(start * block_size, blocks * block_size), read_u32(file, entry + 4),
            false};
}

// Scans every stream that shows `track`: a nibble image's one track; the
// records that the quarter-track entries 4t-1, 4t and 4t+1 of a bit-stream
// image name, each once, when entry 4t names one.
void scan_track(const DiskForm& form, std::span<std::uint8_t> file, int track, TrackWork& work)
{
    if (form.kind == DiskForm::Kind::nibbles) {
        const std::size_t at =
            form.nibbles.data_offset + static_cast<std::size_t>(track) * form.nibbles.track_length;
        if (add_stream(work, {file.subspan(at, form.nibbles.track_length),
                              form.nibbles.track_length * 8, true})) {
            scan_stream(work, static_cast<std::uint8_t>(work.stream_count - 1), track);
        }
        return;
    }
    const auto map = [&](int q) {
        return file[form.bit_stream.track_map + static_cast<std::size_t>(q)];
    };
    const int whole = 4 * track;
    if (map(whole) == no_track) {
        return;
    }
    std::array<std::uint8_t, 3> records{map(whole), no_track, no_track};
    if (track > 0) {
        records[1] = map(whole - 1);
    }
    records[2] = map(whole + 1);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::uint8_t record = records[i];
        const bool repeated =
            std::find(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(i), record)
            != records.begin() + static_cast<std::ptrdiff_t>(i);
        if (record != no_track && !repeated
            && add_stream(work, record_stream(form.bit_stream, file, record))) {
            scan_stream(work, static_cast<std::uint8_t>(work.stream_count - 1), track);
        }
    }
}

void write_nibble(const TrackStream& stream, std::uint64_t first_bit, std::uint8_t value)
{
    if (stream.whole_bytes) {
        stream.bytes[byte_of(first_bit)] = value;
        return;
    }
    const auto shift = static_cast<unsigned>(first_bit & 7);
    std::uint8_t* const bytes = stream.bytes.data() + byte_of(first_bit);
    if (shift == 0 && stream.bit_count - first_bit >= 8) {
        bytes[0] = value;
        return;
    }
    if (stream.bit_count - first_bit >= 8) {
        // Its bits end in the next byte, before the end of the track.
        const auto kept_first = static_cast<std::uint8_t>(0xFF00U >> shift);
        bytes[0] = static_cast<std::uint8_t>((bytes[0] & kept_first) | unsigned{value} >> shift);
        bytes[1] = static_cast<std::uint8_t>((bytes[1] & (0xFFU >> shift))
                                             | unsigned{value} << (8 - shift));
        return;
    }
    for (unsigned j = 0; j < 8; ++j) {
        const std::uint64_t n = (first_bit + j) % stream.bit_count;
        const auto mask = static_cast<std::uint8_t>(0x80U >> (n & 7));
        std::uint8_t& byte = stream.bytes[byte_of(n)];
        byte = (value & (0x80U >> j)) != 0 ? static_cast<std::uint8_t>(byte | mask)
                                           : static_cast<std::uint8_t>(byte & ~mask);
    }
}

// The bytes of a stream that `bit_count` bits from `first_bit` touch, as one
// stretch or, across the end of the track, two.
struct ByteStretch {
    std::size_t begin;
    std::size_t end;
};

int stretches_of(const TrackStream& stream, std::uint64_t first_bit, std::uint64_t bit_count,
                 std::array<ByteStretch, 2>& stretches)
{
    const std::uint64_t last_bit = first_bit + bit_count - 1;
    if (last_bit < stream.bit_count) {
        stretches[0] = {byte_of(first_bit), byte_of(last_bit) + 1};
        return 1;
    }
    stretches[0] = {byte_of(first_bit), byte_of(stream.bit_count - 1) + 1};
    stretches[1] = {0, byte_of(last_bit - stream.bit_count) + 1};
    return 2;
}

// The nibbles of a data field that a changed sector changes: their places in
// the field, ascending, and their new values.
struct ChangedNibbles {
    std::array<std::uint16_t, DATA_FIELD_NIBBLES> places;
    std::array<std::uint8_t, DATA_FIELD_NIBBLES> values;
    std::size_t count;
};

// Writes the changed nibbles of one copy of a sector at the places of the old
// ones (every other nibble of the copy is as the new sector has it already),
// and returns what that does to the CRC of the file from `crc_from` on.
std::uint32_t write_copy(const TrackStream& stream, const SectorCopy& copy,
                         const ChangedNibbles& changed, std::span<const std::uint8_t> file,
                         std::size_t crc_from)
{
    const std::uint64_t first = changed.places[0];
    const std::uint64_t last = changed.places[changed.count - 1];
    std::array<ByteStretch, 2> stretches{};
    const int count = stretches_of(stream, (copy.first_bit + 8 * first) % stream.bit_count,
                                   8 * (last - first + 1), stretches);
    std::array<std::array<std::uint8_t, DATA_FIELD_NIBBLES + 1>, 2> before{};
    for (int s = 0; s < count; ++s) {
        const ByteStretch& stretch = stretches[static_cast<std::size_t>(s)];
        std::copy(stream.bytes.begin() + static_cast<std::ptrdiff_t>(stretch.begin),
                  stream.bytes.begin() + static_cast<std::ptrdiff_t>(stretch.end),
                  before[static_cast<std::size_t>(s)].begin());
    }
    for (std::size_t k = 0; k < changed.count; ++k) {
        write_nibble(stream,
                     (copy.first_bit + 8 * std::uint64_t{changed.places[k]}) % stream.bit_count,
                     changed.values[k]);
    }
    std::uint32_t change = 0;
    for (int s = 0; s < count; ++s) {
        const ByteStretch& stretch = stretches[static_cast<std::size_t>(s)];
        const std::size_t length = stretch.end - stretch.begin;
        const std::span<const std::uint8_t> after = stream.bytes.subspan(stretch.begin, length);
        const auto end_in_file = static_cast<std::size_t>(after.data() - file.data()) + length;
        if (after.data() >= file.data() + crc_from) {
            change ^= crc32_change(std::span{before[static_cast<std::size_t>(s)]}.first(length),
                                   after, file.size() - end_in_file);
        }
    }
    return change;
}

// Writes every needed sector whose bytes the walk changed (`walked` holds
// the slots' bytes after it, one after another) into each of its copies, and
// returns what that does to the CRC of the file from `crc_from` on.
std::uint32_t write_changed_sectors(const TrackWork& work, std::span<const std::uint8_t> walked,
                                    std::span<const std::uint8_t> file, std::size_t crc_from)
{
    std::uint32_t change = 0;
    for (std::size_t s = 0; s < work.slots.size(); ++s) {
        const SectorSlot& slot = work.slots[s];
        const std::span<const std::uint8_t, SECTOR_SIZE> sector{
            walked.subspan(s * SECTOR_SIZE, SECTOR_SIZE)};
        if (slot.copies == 0 || std::equal(sector.begin(), sector.end(), slot.decoded.begin())) {
            continue;
        }
        ChangedNibbles changed{};
        for (int c = 0; c < slot.copies; ++c) {
            const SectorCopy& copy = slot.copy[static_cast<std::size_t>(c)];
            changed.count = changed_data_nibbles(slot.decoded, sector, copy.unused_pairs,
                                                 changed.places, changed.values);
            change ^= write_copy(work.streams[copy.stream], copy, changed, file, crc_from);
        }
    }
    return change;
}

// The first entry up to and including `last` whose sector cannot be read, or
// -1 when every one can.
int first_unreadable_entry(TrackWork& work, std::span<const PatchEntry> table, int last)
{
    for (int i = 0; i <= last && static_cast<std::size_t>(i) < table.size(); ++i) {
        const auto offset = static_cast<std::size_t>(table[static_cast<std::size_t>(i)].offset);
        if (offset < LOGICAL_IMAGE_SIZE
            && slot_of(work, static_cast<int>(offset / SECTOR_SIZE))->unreadable) {
            return i;
        }
    }
    return -1;
}

// The memory of a run, in proportion to the sectors the table needs: their
// slots, their bytes side by side for the walk, and the table with its
// offsets moved to those bytes.
struct SlotMemory {
    std::unique_ptr<SectorSlot[]> slots;
    std::unique_ptr<std::uint8_t[]> walked;
    std::unique_ptr<PatchEntry[]> table;
};

// Gives each needed sector its slot, in the order of the sectors. False when
// memory is short.
bool make_slots(const NeededSectors& needed, std::size_t entries, TrackWork& work,
                SlotMemory& memory)
{
    std::size_t count = 0;
    for (std::size_t index = 0; index < needed.sectors.size(); ++index) {
        work.slot_index[index] =
            needed.sectors[index] ? static_cast<std::int16_t>(count++) : not_needed;
    }
    // One more than asked, so that no allocation is of nothing.
    memory.slots.reset(new (std::nothrow) SectorSlot[count + 1]());
    memory.walked.reset(new (std::nothrow) std::uint8_t[count * SECTOR_SIZE + 1]);
    memory.table.reset(new (std::nothrow) PatchEntry[entries + 1]);
    if (!memory.slots || !memory.walked || !memory.table) {
        return false;
    }
    work.slots = std::span{memory.slots.get(), count};
    return true;
}

// The table with each offset inside the logical image moved to its byte in
// the slots' bytes, and every other one past their end, so that a walk on
// them stops, finds and writes exactly as on the whole logical image.
std::span<const PatchEntry> table_on_slots(TrackWork& work, std::span<const PatchEntry> table,
                                           std::span<PatchEntry> moved)
{
    const auto beyond = static_cast<std::int32_t>(work.slots.size() * SECTOR_SIZE);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const PatchEntry& entry = table[i];
        const auto offset = static_cast<std::size_t>(entry.offset);
        std::int32_t at = beyond;
        if (offset < LOGICAL_IMAGE_SIZE) {
            at = work.slot_index[offset / SECTOR_SIZE] * static_cast<std::int32_t>(SECTOR_SIZE)
                 + static_cast<std::int32_t>(offset % SECTOR_SIZE);
        }
        moved[i] = {at, entry.old_byte, entry.new_byte};
    }
    return moved.first(table.size());
}

} // namespace

FormResult patch_tracks(const DiskForm& form, std::span<std::uint8_t> file,
                        std::span<const PatchEntry> table)
{
    const NeededSectors needed = needed_sectors(table);
    TrackWork work{};
    SlotMemory memory;
    if (!make_slots(needed, table.size(), work, memory)) {
        return {FormOutcome::no_memory, 0, 0, 0, 0};
    }
    for (int track = 0; track < TRACK_COUNT; ++track) {
        if (needed.tracks[static_cast<std::size_t>(track)]) {
            scan_track(form, file, track, work);
        }
    }
    const std::span<std::uint8_t> walked{memory.walked.get(), work.slots.size() * SECTOR_SIZE};
    for (std::size_t s = 0; s < work.slots.size(); ++s) {
        SectorSlot& slot = work.slots[s];
        slot.unreadable = slot.unreadable || slot.copies == 0;
        std::copy(slot.decoded.begin(), slot.decoded.end(),
                  walked.begin() + static_cast<std::ptrdiff_t>(s * SECTOR_SIZE));
    }
    const WalkResult walk = walk_patch_table(
        walked, table_on_slots(work, table, std::span{memory.table.get(), table.size()}));
    const int unreadable = first_unreadable_entry(work, table, walk.entry);
    if (unreadable >= 0) {
        const int index =
            table[static_cast<std::size_t>(unreadable)].offset / static_cast<int>(SECTOR_SIZE);
        return {FormOutcome::unreadable, unreadable, 0, index / SECTORS_PER_TRACK,
                index % SECTORS_PER_TRACK};
    }
    if (walk.outcome != WalkOutcome::patched) {
        return result_of_walk(walk);
    }
    // The stored CRC was checked when the form was recognised: the changed
    // bytes alone tell the new one. Without a CRC to keep (from the file's end
    // on) none is computed.
    const bool keeps_crc = form.kind == DiskForm::Kind::bit_stream && form.bit_stream.crc_stored;
    const std::uint32_t change =
        write_changed_sectors(work, walked, file, keeps_crc ? bit_stream_chunks_at : file.size());
    if (keeps_crc) {
        const std::uint32_t crc = read_u32(file, bit_stream_crc_at) ^ change;
        for (std::size_t i = 0; i < 4; ++i) {
            file[bit_stream_crc_at + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        }
    }
    return result_of_walk(walk);
}

std::size_t read_track_nibbles(std::span<std::uint8_t> bytes, std::uint64_t bit_count,
                               std::uint64_t& position, std::uint64_t limit,
                               std::uint64_t longest_zero_run, std::span<std::uint8_t> nibbles,
                               std::span<std::uint64_t> starts)
{
    const TrackStream stream{bytes, bit_count, false};
    NibbleReader reader = reader_at(stream, position, limit, longest_zero_run);
    std::size_t count = 0;
    Nibble nibble{};
    while (count < nibbles.size() && count < starts.size() && next_nibble(reader, nibble)) {
        nibbles[count] = nibble.value;
        starts[count++] = nibble.start;
    }
    position = reader.position;
    return count;
}

std::size_t find_address_prologues(std::span<std::uint8_t> bytes, std::uint64_t bit_count,
                                   std::span<std::uint64_t> starts)
{
    const TrackStream stream{bytes, bit_count, false};
    NibbleReader scan =
        reader_at(stream, 0, bit_count + std::min(bit_count, rescan_bits), any_zero_run);
    PrologueSearch search{};
    std::size_t count = 0;
    std::uint64_t field_start = 0;
    while (count < starts.size() && next_prologue(scan, search, field_start)) {
        starts[count++] = field_start;
    }
    return count;
}
