#include "sector_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The 64 data nibbles, indexed by the six-bit value each one stands for.
constexpr std::array<std::uint8_t, 64> write_table{
    0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB2, 0xB3,
    0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3,
    0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC,
    0xED, 0xEE, 0xEF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

constexpr std::uint8_t not_a_data_nibble = 0xFF;

constexpr std::array<std::uint8_t, 256> make_read_table()
{
    std::array<std::uint8_t, 256> table{};
    table.fill(not_a_data_nibble);
    for (std::size_t value = 0; value < write_table.size(); ++value) {
        table[write_table[value]] = static_cast<std::uint8_t>(value);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> read_table = make_read_table();

constexpr std::size_t auxiliary_count = 86;
constexpr std::size_t value_count = auxiliary_count + SECTOR_SIZE; // 342

// Exchanges the two low bits: the field stores a byte's bit 0 above its bit 1.
constexpr std::uint8_t swap_low_bits(unsigned bits)
{
    return static_cast<std::uint8_t>(((bits & 1U) << 1) | ((bits >> 1) & 1U));
}

// A byte's low bit pair as an auxiliary value holds it (bits exchanged), at
// bits 2 * p: indexed by the byte, for p = 0, 1 and 2.
constexpr std::array<std::array<std::uint8_t, 256>, 3> make_low_pair_at()
{
    std::array<std::array<std::uint8_t, 256>, 3> tables{};
    for (std::size_t p = 0; p < 3; ++p) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            tables[p][byte] = static_cast<std::uint8_t>(swap_low_bits(byte & 3U) << (2 * p));
        }
    }
    return tables;
}
constexpr std::array<std::array<std::uint8_t, 256>, 3> low_pair_at = make_low_pair_at();

// The inverse: the low bit pair of a byte from an auxiliary value's pair at
// bits 2 * p, indexed by the value (below 64), for p = 0, 1 and 2.
constexpr std::array<std::array<std::uint8_t, 64>, 3> make_pair_from()
{
    std::array<std::array<std::uint8_t, 64>, 3> tables{};
    for (std::size_t p = 0; p < 3; ++p) {
        for (unsigned value = 0; value < 64; ++value) {
            tables[p][value] = swap_low_bits((value >> (2 * p)) & 3U);
        }
    }
    return tables;
}
constexpr std::array<std::array<std::uint8_t, 64>, 3> pair_from = make_pair_from();

// Value j of the field of `sector` (0 to 341): an auxiliary value of three
// bytes' low pairs, or a byte's top six bits.
unsigned value_at(std::span<const std::uint8_t, SECTOR_SIZE> sector, std::uint8_t unused_pairs,
                  std::size_t j)
{
    if (j >= auxiliary_count) {
        return unsigned{sector[j - auxiliary_count]} >> 2;
    }
    const unsigned top = j + 172 < SECTOR_SIZE
                             ? low_pair_at[2][sector[j + 172]]
                             : ((unsigned{unused_pairs} >> (2 * (j - 84))) & 3U) << 4;
    return low_pair_at[0][sector[j]] | low_pair_at[1][sector[j + 86]] | top;
}

// Nibble j of the field of `sector` (0 to 342), as encode_data_field()
// writes it.
std::uint8_t nibble_at(std::span<const std::uint8_t, SECTOR_SIZE> sector, std::uint8_t unused_pairs,
                       std::size_t j)
{
    if (j == value_count) {
        return write_table[value_at(sector, unused_pairs, j - 1)];
    }
    const unsigned previous = j == 0 ? 0 : value_at(sector, unused_pairs, j - 1);
    return write_table[value_at(sector, unused_pairs, j) ^ previous];
}

} // namespace

void encode_data_field(std::span<const std::uint8_t, SECTOR_SIZE> sector, std::uint8_t unused_pairs,
                       std::span<std::uint8_t, DATA_FIELD_NIBBLES> nibbles)
{
    // values[0] stays 0: the value before the first, against which it is
    // written.
    std::array<std::uint8_t, value_count + 1> values{};
    for (std::size_t j = 0; j < value_count; ++j) {
        values[1 + j] = static_cast<std::uint8_t>(value_at(sector, unused_pairs, j));
    }
    // Each nibble stands for a value XOR the one before it; the last, the
    // checksum, for the last value itself.
    for (std::size_t j = 0; j < value_count; ++j) {
        nibbles[j] = write_table[values[j + 1] ^ values[j]];
    }
    nibbles[value_count] = write_table[values[value_count]];
}

std::size_t changed_data_nibbles(std::span<const std::uint8_t, SECTOR_SIZE> before,
                                 std::span<const std::uint8_t, SECTOR_SIZE> after,
                                 std::uint8_t unused_pairs,
                                 std::span<std::uint16_t, DATA_FIELD_NIBBLES> places,
                                 std::span<std::uint8_t, DATA_FIELD_NIBBLES> nibbles)
{
    // A changed value changes its own nibble and the next one, which is
    // written against it.
    std::array<std::uint64_t, (DATA_FIELD_NIBBLES + 63) / 64> marked{};
    const auto mark_value = [&marked](std::size_t j) {
        marked[j / 64] |= std::uint64_t{1} << (j % 64);
        marked[(j + 1) / 64] |= std::uint64_t{1} << ((j + 1) % 64);
    };
    // Eight bytes compared at a time: a patch changes few.
    for (std::size_t word = 0; word < SECTOR_SIZE; word += 8) {
        if (std::memcmp(before.data() + word, after.data() + word, 8) == 0) {
            continue;
        }
        for (std::size_t i = word; i < word + 8; ++i) {
            const unsigned difference = unsigned{before[i]} ^ unsigned { after[i] };
            if ((difference & 3U) != 0) {
                mark_value(i % auxiliary_count);
            }
            if ((difference & ~3U) != 0) {
                mark_value(auxiliary_count + i);
            }
        }
    }
    std::size_t count = 0;
    for (std::size_t word = 0; word < marked.size(); ++word) {
        for (std::uint64_t bits = marked[word]; bits != 0; bits &= bits - 1) {
            const std::size_t j = 64 * word + static_cast<std::size_t>(std::countr_zero(bits));
            places[count] = static_cast<std::uint16_t>(j);
            nibbles[count++] = nibble_at(after, unused_pairs, j);
        }
    }
    return count;
}

bool decode_data_field(std::span<const std::uint8_t, DATA_FIELD_NIBBLES> nibbles,
                       std::span<std::uint8_t, SECTOR_SIZE> sector, std::uint8_t& unused_pairs)
{
    // Each nibble stands for a value XOR the one before it. A nibble that is
    // not a data nibble reads as 0xFF, whose top bits no data value has:
    // they are judged once, after the last. The 86 auxiliary values come
    // first, so each byte is put together as its top six bits are read: its
    // low pair from auxiliary value i % 86, at bits 2 * (i / 86), a third of
    // the sector per pair.
    std::array<std::uint8_t, auxiliary_count> auxiliary{};
    std::array<std::uint8_t, SECTOR_SIZE> bytes{};
    unsigned seen = 0;
    unsigned running = 0;
    const auto next_value = [&](std::size_t j) {
        const unsigned value = read_table[nibbles[j]];
        seen |= value;
        running ^= value;
        return running;
    };
    for (std::size_t j = 0; j < auxiliary_count; ++j) {
        auxiliary[j] = static_cast<std::uint8_t>(next_value(j));
    }
    for (std::size_t third = 0; third < 3; ++third) {
        const std::size_t first = third * auxiliary_count;
        const std::size_t end = std::min(first + auxiliary_count, SECTOR_SIZE);
        const auto& pairs = pair_from[third];
        for (std::size_t i = first; i < end; ++i) {
            const unsigned top = next_value(auxiliary_count + i);
            bytes[i] = static_cast<std::uint8_t>(top << 2 | pairs[auxiliary[i - first] & 0x3FU]);
        }
    }
    const unsigned checksum = read_table[nibbles[value_count]];
    if (((seen | checksum) & ~0x3FU) != 0 || checksum != running) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), sector.begin());
    unused_pairs =
        static_cast<std::uint8_t>(((auxiliary[84] >> 4) & 3U) | ((auxiliary[85] >> 4) & 3U) << 2);
    return true;
}

std::array<std::uint8_t, 2> encode_4_and_4(std::uint8_t value)
{
    return {static_cast<std::uint8_t>(((value >> 1) & 0x55U) | 0xAAU),
            static_cast<std::uint8_t>((value & 0x55U) | 0xAAU)};
}

std::uint8_t decode_4_and_4(std::uint8_t first, std::uint8_t second)
{
    return static_cast<std::uint8_t>(((unsigned{first} << 1U) | 1U) & unsigned{second});
}
