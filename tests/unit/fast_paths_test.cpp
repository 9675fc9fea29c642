// The patcher's fast paths against plain twins written here: every way of
// computing the CRC-32 that this processor runs against a CRC taken one bit
// at a time, and the track reader (a 64-bit window of the stream) against a
// latch that takes one bit at a time, and each way of finding runs of plain
// nibbles against a count of them nibble by nibble.

#include "patcher/src/forms/crc32.hpp"
#include "patcher/src/forms/plain_nibbles.hpp"
#include "patcher/src/forms/track_forms.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace {

// --- the CRC-32 ------------------------------------------------------------

// The register after `bytes` from `state`, one bit at a time, straight from
// the definition of the reflected CRC with polynomial 0xEDB88320.
std::uint32_t crc_register_bit_by_bit(std::uint32_t state, std::span<const std::uint8_t> bytes)
{
    for (const std::uint8_t byte : bytes) {
        state ^= byte;
        for (int k = 0; k < 8; ++k) {
            state = (state & 1U) != 0 ? (state >> 1) ^ 0xEDB88320U : state >> 1;
        }
    }
    return state;
}

struct PathCase {
    Crc32Path path;
    const char* name;
};

// The fastest first, after the portable path.
constexpr std::array<PathCase, 4> every_path{{
    {Crc32Path::portable, "portable"},
    {Crc32Path::carry_less_multiply_avx, "carry_less_multiply_avx"},
    {Crc32Path::carry_less_multiply, "carry_less_multiply"},
    {Crc32Path::arm_crc32, "arm_crc32"},
}};

std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 generator{seed};
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

class Crc32Paths : public ::testing::TestWithParam<PathCase> {
  protected:
    void SetUp() override
    {
        if (!crc32_path_runs_here(GetParam().path)) {
            GTEST_SKIP() << GetParam().name << " does not run on this processor or build";
        }
    }
};

TEST_P(Crc32Paths, GivesTheCheckValue)
{
    const std::array<std::uint8_t, 9> text{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(~crc32_register(GetParam().path, ~0U, text), 0xCBF43926U);
}

// Every length from 0 to 300 at every alignment to 16 bytes, from a start
// state that is not the usual one, so that the state is taken in too.
TEST_P(Crc32Paths, AgreesBitForBitAtEveryLengthAndAlignment)
{
    const std::vector<std::uint8_t> bytes = random_bytes(300 + 16, 24);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t length = 0; length <= 300; ++length) {
            const std::span<const std::uint8_t> stretch = std::span{bytes}.subspan(offset, length);
            const std::uint32_t state = 0x12345678U ^ static_cast<std::uint32_t>(length);
            ASSERT_EQ(crc32_register(GetParam().path, state, stretch),
                      crc_register_bit_by_bit(state, stretch))
                << "offset " << offset << ", length " << length;
        }
    }
}

// Images as large as the disk forms, whose CRC is computed over all but 12
// bytes of the file, and all zeros or all ones, where a slip of the folding
// would show.
TEST_P(Crc32Paths, AgreesBitForBitOnWholeImages)
{
    const std::array<std::size_t, 4> sizes{143360 - 12, 232960 - 12, 256 * 1024 - 12 + 7, 1 << 20};
    for (const std::size_t size : sizes) {
        for (const int fill : {-1, 0x00, 0xFF}) {
            std::vector<std::uint8_t> bytes =
                fill < 0 ? random_bytes(size, static_cast<std::uint32_t>(size))
                         : std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(fill));
            EXPECT_EQ(crc32_register(GetParam().path, ~0U, bytes),
                      crc_register_bit_by_bit(~0U, bytes))
                << "size " << size << ", fill " << fill;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, Crc32Paths, ::testing::ValuesIn(every_path),
                         [](const auto& path_info) { return std::string(path_info.param.name); });

// The path the patcher takes is one that runs here, and the fastest: on a
// processor with a CRC instruction, never the portable one. It says which
// it took, so that a run on each target shows what ran.
TEST(Crc32Chosen, IsTheFastestThatRunsHere)
{
    const Crc32Path chosen = crc32_chosen_path();
    EXPECT_TRUE(crc32_path_runs_here(chosen));
    bool faster_seen = false;
    for (const PathCase& c : every_path) {
        if (c.path != Crc32Path::portable && crc32_path_runs_here(c.path) && !faster_seen) {
            EXPECT_EQ(chosen, c.path);
            faster_seen = true;
        }
        if (c.path == chosen) {
            std::printf("the CRC-32 takes the %s path here\n", c.name);
        }
    }
}

// --- the track reader ------------------------------------------------------

struct NibblesRead {
    std::vector<std::uint8_t> values;
    std::vector<std::uint64_t> starts;
    std::uint64_t position;
};

// A drive controller's latch, one bit at a time: zeros before a nibble are
// skipped (failing after more than `longest` of them), a nibble is complete
// when its top bit is set, and nothing is read at or past `limit`.
NibblesRead read_bit_by_bit(const std::vector<std::uint8_t>& bytes, std::uint64_t bit_count,
                            std::uint64_t position, std::uint64_t limit, std::uint64_t longest,
                            std::size_t most)
{
    NibblesRead read{{}, {}, position};
    while (read.values.size() < most) {
        std::uint64_t zeros = 0;
        unsigned latch = 0;
        std::uint64_t start = 0;
        bool complete = false;
        while (!complete && read.position < limit) {
            const std::uint64_t n = read.position % bit_count;
            const unsigned bit =
                (unsigned{bytes[static_cast<std::size_t>(n / 8)]} >> (7 - n % 8)) & 1U;
            const std::uint64_t here = read.position++;
            if (latch == 0 && bit == 0) {
                if (++zeros > longest) {
                    return read;
                }
                continue;
            }
            if (latch == 0) {
                start = here;
            }
            latch = latch << 1 | bit;
            complete = (latch & 0x80U) != 0;
        }
        if (!complete) {
            return read;
        }
        read.values.push_back(static_cast<std::uint8_t>(latch));
        read.starts.push_back(start);
    }
    return read;
}

NibblesRead read_by_patcher(std::vector<std::uint8_t>& bytes, std::uint64_t bit_count,
                            std::uint64_t position, std::uint64_t limit, std::uint64_t longest,
                            std::size_t most)
{
    NibblesRead read{std::vector<std::uint8_t>(most), std::vector<std::uint64_t>(most), position};
    const std::size_t count = read_track_nibbles(bytes, bit_count, read.position, limit, longest,
                                                 read.values, read.starts);
    read.values.resize(count);
    read.starts.resize(count);
    return read;
}

// Tracks of random bits, sparse bits (long zero runs) and written nibbles
// with sync gaps, of lengths that are and are not whole bytes, down to a few
// bits, read from every kind of place: near the end of the track (reads go
// on at its start), with limits that cut a nibble or a zero run, with and
// without a zero-run limit.
TEST(TrackReader, ReadsWhatALatchTakingOneBitAtATimeReads)
{
    std::mt19937_64 generator{26};
    constexpr std::uint64_t any_run = std::numeric_limits<std::uint64_t>::max();
    int compared = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::array<std::uint64_t, 8> lengths{1, 7, 9, 63, 64, 65, 500, 52224};
        const std::uint64_t bit_count =
            round % 3 == 0 ? lengths[generator() % lengths.size()] : 1 + generator() % 3000;
        std::vector<std::uint8_t> bytes(
            static_cast<std::size_t>((bit_count + 7) / 8 + generator() % 3));
        const int kind = round % 4;
        for (std::uint8_t& byte : bytes) {
            const auto bits = static_cast<std::uint8_t>(generator());
            byte = kind == 0   ? bits
                   : kind == 1 ? static_cast<std::uint8_t>(bits & generator() & generator())
                   : kind == 2 ? static_cast<std::uint8_t>(0x96U | (bits & 0x69U))
                               : static_cast<std::uint8_t>(bits % 5 == 0 ? 0 : 0xFF);
        }
        const std::uint64_t position = round % 2 == 0 ? generator() % (2 * bit_count)
                                                      : bit_count - 1 - generator() % bit_count;
        const std::uint64_t limit = position + generator() % (3 * bit_count + 80);
        const std::array<std::uint64_t, 4> runs{any_run, 16, 0, generator() % 40};
        const std::uint64_t longest = runs[generator() % runs.size()];
        const auto most = static_cast<std::size_t>(1 + generator() % 2000);
        const NibblesRead expected =
            read_bit_by_bit(bytes, bit_count, position, limit, longest, most);
        const NibblesRead found = read_by_patcher(bytes, bit_count, position, limit, longest, most);
        ASSERT_EQ(found.values, expected.values) << "round " << round;
        ASSERT_EQ(found.starts, expected.starts) << "round " << round;
        ASSERT_EQ(found.position, expected.position) << "round " << round;
        ++compared;
    }
    EXPECT_EQ(compared, 4000);
}

// A written track: gaps of ten-bit sync nibbles, address and data fields
// whose nibbles follow one another, stretches of random bits, and then bits
// flipped at random, so that the scan's steps of eight nibbles and of six
// syncs meet every kind of place, and the scan falls out of step and back.
std::vector<std::uint8_t> written_track(std::mt19937_64& generator, std::uint64_t bit_count)
{
    std::vector<bool> bits;
    const auto put = [&](std::uint8_t value, int zeros_after) {
        for (int k = 7; k >= 0; --k) {
            bits.push_back(((unsigned{value} >> k) & 1U) != 0);
        }
        bits.insert(bits.end(), static_cast<std::size_t>(zeros_after), false);
    };
    while (bits.size() < bit_count) {
        switch (generator() % 4) {
        case 0:
            for (std::uint64_t n = generator() % 40; n > 0; --n) {
                put(0xFF, 2);
            }
            break;
        case 1:
            for (const int value : {0xD5, 0xAA, 0x96, 0xFF, 0xFE, 0xAA, 0xAB}) {
                put(static_cast<std::uint8_t>(value), 0);
            }
            break;
        case 2:
            put(0xD5, 0);
            put(0xAA, 0);
            put(0xAD, 0);
            for (std::uint64_t n = 1 + generator() % 343; n > 0; --n) {
                put(static_cast<std::uint8_t>(0x96U | generator()), 0);
            }
            break;
        default:
            for (std::uint64_t n = generator() % 100; n > 0; --n) {
                bits.push_back((generator() & 1U) != 0);
            }
        }
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>((bit_count + 7) / 8));
    for (std::size_t i = 0; i < bit_count; ++i) {
        const bool flipped = generator() % 2000 == 0;
        if (bits[i] != flipped) {
            bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | 0x80U >> (i % 8));
        }
    }
    return bytes;
}

// The scan for address prologues finds what the latch taking one bit at a
// time finds over one revolution and the start of the next.
TEST(TrackReader, ScanFindsTheProloguesThatALatchFinds)
{
    std::mt19937_64 generator{24};
    constexpr std::uint64_t any_run = std::numeric_limits<std::uint64_t>::max();
    for (int round = 0; round < 300; ++round) {
        const std::uint64_t bit_count = 40 + generator() % 60000;
        std::vector<std::uint8_t> bytes = written_track(generator, bit_count);
        const std::uint64_t limit = bit_count + std::min<std::uint64_t>(bit_count, 4096);
        const NibblesRead read = read_bit_by_bit(bytes, bit_count, 0, limit, any_run, 1U << 20);
        std::vector<std::uint64_t> expected;
        for (std::size_t k = 2; k < read.values.size(); ++k) {
            if (read.values[k - 2] == 0xD5 && read.values[k - 1] == 0xAA
                && read.values[k] == 0x96) {
                expected.push_back(read.starts[k - 2]);
            }
        }
        std::vector<std::uint64_t> found(expected.size() + 4);
        found.resize(find_address_prologues(bytes, bit_count, found));
        ASSERT_EQ(found, expected) << "round " << round;
    }
}

// --- runs of plain nibbles --------------------------------------------------

// The plain windows from the start of `bytes`, counted here nibble by
// nibble: window k is the eight bytes from bit 64k + shift on, each taken bit
// by bit; it is plain when every one has its top bit set and none is D5.
std::uint64_t plain_windows_nibble_by_nibble(std::span<const std::uint8_t> bytes, unsigned shift,
                                             std::uint64_t most, std::uint32_t& last_two)
{
    const auto bit = [&](std::size_t n) { return (unsigned{bytes[n / 8]} >> (7 - n % 8)) & 1U; };
    for (std::size_t k = 0; k < most; ++k) {
        std::array<unsigned, 8> nibbles{};
        for (std::size_t i = 0; i < 8; ++i) {
            for (std::size_t b = 0; b < 8; ++b) {
                nibbles[i] = nibbles[i] << 1 | bit(64 * k + shift + 8 * i + b);
            }
            if (nibbles[i] < 0x80 || nibbles[i] == 0xD5) {
                return k;
            }
        }
        last_two = nibbles[6] << 8 | nibbles[7];
    }
    return most;
}

struct PlainPathCase {
    PlainRunPath path;
    const char* name;
};

// Runs of random plain nibbles broken, or not, by a byte with its top bit
// clear or a D5 at a random place, read at every shift and with limits below,
// at and past the break, in windows counted one and two at a time.
TEST(PlainRuns, EveryPathCountsWhatNibbleByNibbleCounts)
{
    constexpr std::array<PlainPathCase, 2> paths{{
        {PlainRunPath::portable, "portable"},
        {PlainRunPath::sse2, "sse2"},
    }};
    std::printf("plain runs: the scan takes the %s path\n",
                plain_run_chosen_path() == PlainRunPath::sse2 ? "sse2" : "portable");
    std::mt19937_64 generator{7};
    for (int round = 0; round < 4000; ++round) {
        const std::size_t windows = 1 + static_cast<std::size_t>(generator() % 40);
        const auto shift = static_cast<unsigned>(generator() % 8);
        std::vector<std::uint8_t> bytes(8 * windows + 1);
        for (std::uint8_t& byte : bytes) {
            byte = static_cast<std::uint8_t>(0x96U | generator()); // often D5 and AA alike
            if (byte == 0xD5) {
                byte = 0xD7;
            }
        }
        // Nibbles shifted into their places: a nibble's bits start `shift`
        // bits into its byte.
        std::vector<std::uint8_t> stream(bytes.size() + 1);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            stream[i] = static_cast<std::uint8_t>(stream[i] | bytes[i] >> shift);
            stream[i + 1] = static_cast<std::uint8_t>(bytes[i] << (8 - shift));
        }
        if (generator() % 4 != 0) {
            const auto at = static_cast<std::size_t>(generator() % (8 * windows));
            const std::uint8_t wrong = generator() % 2 == 0 ? 0xD5 : 0x7F & bytes[at];
            stream[at] =
                static_cast<std::uint8_t>((stream[at] & (0xFF00U >> shift)) | wrong >> shift);
            stream[at + 1] = static_cast<std::uint8_t>((stream[at + 1] & (0xFFU >> shift))
                                                       | (unsigned{wrong} << (8 - shift) & 0xFFU));
        }
        const std::size_t most = 1 + static_cast<std::size_t>(generator() % windows);
        std::uint32_t expected_last = 0;
        const std::uint64_t expected =
            plain_windows_nibble_by_nibble(stream, shift, most, expected_last);
        const std::span<const std::uint8_t> readable{stream.data(), 8 * most + 1};
        for (const PlainPathCase& path : paths) {
            if (!plain_run_path_built(path.path)) {
                continue;
            }
            std::uint32_t last = 0;
            ASSERT_EQ(count_plain_windows(path.path, readable, shift, most, last), expected)
                << path.name << ", round " << round;
            if (expected != 0) {
                ASSERT_EQ(last, expected_last) << path.name << ", round " << round;
            }
        }
    }
}

} // namespace
