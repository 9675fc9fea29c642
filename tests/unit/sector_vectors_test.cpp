// The sector codecs against vectors written by an independent implementation
// (a bit-stream image of a synthetic disk, its track 0 decoded) and against
// the vectors computed from the published rules: the tests' own codec and the
// patcher's, each both ways.

#include "case_name.hpp"
#include "disk_form_writers.hpp"
#include "patcher/src/forms/crc32.hpp"
#include "patcher/src/forms/sector_codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using test_support::DataNibbles;
using test_support::DecodedSector;
using test_support::SectorData;

// --- the vectors ----------------------------------------------------------------

// Track 0, order-A position 0 (physical sector 0): bytes 00 01 02 ... FF.
constexpr const char* address_of_counting = "D5 AA 96 FF FE AA AA AA AA FF FE DE AA EB";
constexpr const char* data_field_of_counting =
    "D5 AA AD 9D E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF "
    "E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF "
    "E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF "
    "E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF AC B2 96 96 96 97 96 96 "
    "96 9B 96 96 96 97 96 96 96 A6 96 96 96 97 96 96 96 9B 96 96 96 97 96 96 "
    "96 B3 96 96 96 97 96 96 96 9B 96 96 96 97 96 96 96 A6 96 96 96 97 96 96 "
    "96 9B 96 96 96 97 96 96 96 D3 96 96 96 97 96 96 96 9B 96 96 96 97 96 96 "
    "96 A6 96 96 96 97 96 96 96 9B 96 96 96 97 96 96 96 B3 96 96 96 97 96 96 "
    "96 9B 96 96 96 97 96 96 96 A6 96 96 96 97 96 96 96 9B 96 96 96 97 96 96 "
    "96 FF 96 96 96 97 96 96 96 9B 96 96 96 97 96 96 96 A6 96 96 96 97 96 96 "
    "96 9B 96 96 96 97 96 96 96 B3 96 96 96 97 96 96 96 9B 96 96 96 97 96 96 "
    "96 A6 96 96 96 97 96 96 96 9B 96 96 96 97 96 96 96 D3 96 96 96 97 96 96 "
    "96 9B 96 96 96 97 96 96 96 A6 96 96 96 97 96 96 96 9B 96 96 96 97 96 96 "
    "96 B3 96 96 96 97 96 96 96 9B 96 96 96 97 96 96 96 A6 96 96 96 97 96 96 "
    "96 9B 96 96 96 97 96 96 96 FF DE AA EB";

// Track 0, order-A position 1 (physical sector 13): 256 bytes 00.
constexpr const char* address_of_zeros = "D5 AA 96 FF FE AA AA AE AF FB FB DE AA EB";
constexpr const char* data_field_of_zeros =
    "D5 AA AD 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 DE AA EB";

// Track 0, order-A position 2 (physical sector 11): 256 bytes FF.
constexpr const char* address_of_ones = "D5 AA 96 FF FE AA AA AF AB FA FF DE AA EB";
constexpr const char* data_field_of_ones =
    "D5 AA AD FF 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 ED 96 ED 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 96 "
    "96 96 96 96 96 96 96 96 96 FF DE AA EB";

std::vector<unsigned char> from_hex(const std::string& text)
{
    std::vector<unsigned char> bytes;
    std::istringstream in(text);
    unsigned value = 0;
    while (in >> std::hex >> value) {
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return bytes;
}

SectorData counting()
{
    SectorData sector{};
    for (std::size_t i = 0; i < sector.size(); ++i) {
        sector[i] = static_cast<unsigned char>(i);
    }
    return sector;
}

SectorData filled(unsigned char value)
{
    SectorData sector{};
    sector.fill(value);
    return sector;
}

// Expected nibbles of a data field: all 343 of them, or some, by index.
using NibbleChecks = std::vector<std::pair<std::size_t, unsigned char>>;

// The 343 data nibbles of a whole data field as written on the disk, after
// its prologue D5 AA AD and before its epilogue DE AA EB.
NibbleChecks whole_field(const char* text)
{
    const auto nibbles = from_hex(text);
    NibbleChecks checks;
    if (nibbles.size() != 349) {
        ADD_FAILURE() << "a data field of " << nibbles.size() << " nibbles";
        return checks;
    }
    for (std::size_t k = 0; k < 343; ++k) {
        checks.emplace_back(k, nibbles[3 + k]);
    }
    return checks;
}

// Runs of nibbles, each from a first index.
NibbleChecks runs(const std::vector<std::pair<std::size_t, const char*>>& given)
{
    NibbleChecks checks;
    for (const auto& [first, text] : given) {
        std::size_t index = first;
        for (const unsigned char nibble : from_hex(text)) {
            checks.emplace_back(index++, nibble);
        }
    }
    return checks;
}

struct SectorVector {
    const char* name;
    SectorData sector;
    std::uint8_t unused_pairs; // as the codecs take them: bits 1-0 and 3-2
    NibbleChecks nibbles;
    bool whole; // all 343 nibbles are given, so the field can be decoded
};

// The unused pairs of the encoder whose loop wraps around its buffer: the low
// bits of bytes 0 and 1, each pair swapped. Bytes FF give 3 and 3; bytes
// 00 01 give 0 and 2.
const std::vector<SectorVector> sector_vectors = {
    {"CountingBytes", counting(), 0, whole_field(data_field_of_counting), true},
    {"ZeroBytes", filled(0x00), 0, whole_field(data_field_of_zeros), true},
    {"OneBytes", filled(0xFF), 0, whole_field(data_field_of_ones), true},
    {"OneBytesWrapped", filled(0xFF), 0x0F, runs({{0, "FF"}, {84, "96 96 96"}, {342, "FF"}}),
     false},
    {"CountingBytesRules", counting(), 0,
     runs({{0, "9D E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6"},
           {83, "E6 FF AC B2 96"},
           {335, "96 96 96 97 96 96 96 FF"}}),
     false},
    {"CountingBytesWrapped", counting(), 0x08,
     runs({{0, "9D E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6 FF E6"},
           {83, "E6 FF E6 EB 96"},
           {335, "96 96 96 97 96 96 96 FF"}}),
     false},
};

// --- the two codecs ---------------------------------------------------------------

struct Codec {
    const char* name;
    DataNibbles (*encode)(const SectorData&, unsigned char);
    std::optional<DecodedSector> (*decode)(const DataNibbles&);
    std::array<unsigned char, 2> (*encode_pair)(unsigned char);
    unsigned char (*decode_pair)(unsigned char, unsigned char);
};

DataNibbles patcher_encode(const SectorData& sector, unsigned char unused_pairs)
{
    DataNibbles nibbles{};
    encode_data_field(sector, unused_pairs, nibbles);
    return nibbles;
}

std::optional<DecodedSector> patcher_decode(const DataNibbles& nibbles)
{
    DecodedSector decoded{};
    if (!decode_data_field(nibbles, decoded.data, decoded.unused_pairs)) {
        return std::nullopt;
    }
    return decoded;
}

const std::vector<Codec> codecs = {
    {"Tests", test_support::encode_6_and_2, test_support::decode_6_and_2,
     test_support::encode_4_and_4, test_support::decode_4_and_4},
    {"Patcher", patcher_encode, patcher_decode, ::encode_4_and_4, ::decode_4_and_4},
};

// Names a case by its codec and its vector.
struct CodecAndCaseName {
    template <class Param> std::string operator()(const ::testing::TestParamInfo<Param>& info) const
    {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    }
};

std::string hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// --- data fields ------------------------------------------------------------------

class DataField : public ::testing::TestWithParam<std::tuple<Codec, SectorVector>> {};

TEST_P(DataField, EncodesToTheGivenNibbles)
{
    const auto& [codec, vector] = GetParam();
    const DataNibbles nibbles = codec.encode(vector.sector, vector.unused_pairs);
    for (const auto& [index, expected] : vector.nibbles) {
        EXPECT_EQ(hex(nibbles.at(index)), hex(expected)) << "nibble " << index;
    }
}

TEST_P(DataField, DecodesToTheGivenSector)
{
    const auto& [codec, vector] = GetParam();
    DataNibbles nibbles{};
    if (vector.whole) {
        for (const auto& [index, nibble] : vector.nibbles) {
            nibbles.at(index) = nibble;
        }
    } else {
        nibbles = codec.encode(vector.sector, vector.unused_pairs);
    }
    const auto decoded = codec.decode(nibbles);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->data, vector.sector);
    EXPECT_EQ(decoded->unused_pairs, vector.unused_pairs);
}

// A field with a byte that is no data nibble, or with another checksum, is
// refused.
TEST_P(DataField, RefusesAnyChangedNibble)
{
    const auto& [codec, vector] = GetParam();
    const DataNibbles good = codec.encode(vector.sector, vector.unused_pairs);
    for (const std::size_t index : {std::size_t{0}, std::size_t{85}, std::size_t{86},
                                    std::size_t{200}, std::size_t{341}, std::size_t{342}}) {
        for (const unsigned char other :
             std::array<unsigned char, 5>{0xAA, 0xD5, 0x00, 0x7F, 0x99}) {
            DataNibbles bad = good;
            bad[index] = other;
            EXPECT_FALSE(codec.decode(bad).has_value())
                << "nibble " << index << " = " << hex(other);
        }
        DataNibbles changed = good;
        changed[index] = changed[index] == 0x96 ? 0x97 : 0x96;
        EXPECT_FALSE(codec.decode(changed).has_value()) << "nibble " << index << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, DataField,
                         ::testing::Combine(::testing::ValuesIn(codecs),
                                            ::testing::ValuesIn(sector_vectors)),
                         CodecAndCaseName{});

// --- address fields ---------------------------------------------------------------

struct AddressVector {
    const char* name;
    int physical;
    const char* nibbles;
};

const std::vector<AddressVector> address_vectors = {
    {"Sector0", 0, address_of_counting},
    {"Sector13", 13, address_of_zeros},
    {"Sector11", 11, address_of_ones},
};

class AddressField : public ::testing::TestWithParam<std::tuple<Codec, AddressVector>> {};

// Volume 254, track 0 and the sector, each in 4-and-4, and their checksum,
// between D5 AA 96 and DE AA EB.
TEST_P(AddressField, HoldsVolumeTrackSectorAndChecksum)
{
    const auto& [codec, vector] = GetParam();
    const auto nibbles = from_hex(vector.nibbles);
    ASSERT_EQ(nibbles.size(), 14U);
    EXPECT_EQ(std::vector<unsigned char>(nibbles.begin(), nibbles.begin() + 3),
              (std::vector<unsigned char>{0xD5, 0xAA, 0x96}));
    EXPECT_EQ(std::vector<unsigned char>(nibbles.begin() + 11, nibbles.end()),
              (std::vector<unsigned char>{0xDE, 0xAA, 0xEB}));
    const auto physical = static_cast<unsigned char>(vector.physical);
    const std::array<unsigned char, 4> values = {254, 0, physical,
                                                 static_cast<unsigned char>(254 ^ physical)};
    for (std::size_t k = 0; k < values.size(); ++k) {
        const auto pair = codec.encode_pair(values[k]);
        EXPECT_EQ(hex(pair[0]), hex(nibbles[3 + 2 * k])) << "value " << k;
        EXPECT_EQ(hex(pair[1]), hex(nibbles[4 + 2 * k])) << "value " << k;
        EXPECT_EQ(codec.decode_pair(nibbles[3 + 2 * k], nibbles[4 + 2 * k]), values[k]);
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, AddressField,
                         ::testing::Combine(::testing::ValuesIn(codecs),
                                            ::testing::ValuesIn(address_vectors)),
                         CodecAndCaseName{});

// The tests' writer puts the same address fields on track 0, with the
// physical sector that order A keeps at positions 0, 1 and 2.
TEST(AddressFieldWriter, WritesTheGivenFields)
{
    for (const AddressVector& vector : address_vectors) {
        const auto nibbles = from_hex(vector.nibbles);
        const auto written = test_support::address_field(254, 0, vector.physical);
        EXPECT_EQ(std::vector<unsigned char>(written.begin(), written.end()), nibbles)
            << vector.name;
    }
    EXPECT_EQ(test_support::order_a_physical[0], 0);
    EXPECT_EQ(test_support::order_a_physical[1], 13);
    EXPECT_EQ(test_support::order_a_physical[2], 11);
}

class FourAndFour : public ::testing::TestWithParam<Codec> {};

TEST_P(FourAndFour, GivesTheStatedExamplesAndKeepsEveryValue)
{
    const Codec& codec = GetParam();
    EXPECT_EQ(codec.encode_pair(254), (std::array<unsigned char, 2>{0xFF, 0xFE}));
    EXPECT_EQ(codec.encode_pair(0), (std::array<unsigned char, 2>{0xAA, 0xAA}));
    EXPECT_EQ(codec.encode_pair(17), (std::array<unsigned char, 2>{0xAA, 0xBB}));
    for (unsigned value = 0; value < 256; ++value) {
        const auto pair = codec.encode_pair(static_cast<unsigned char>(value));
        EXPECT_EQ(codec.decode_pair(pair[0], pair[1]), value);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FourAndFour, ::testing::ValuesIn(codecs), CaseName{});

// --- the two codecs agree ------------------------------------------------------------

// On sectors of every kind of byte and with every value of the unused pairs,
// both codecs write the same nibbles and read back the same bytes.
TEST(SectorCodecs, AgreeOnVariedSectors)
{
    std::uint32_t state = 2024;
    for (unsigned round = 0; round < 64; ++round) {
        SectorData sector{};
        for (unsigned char& byte : sector) {
            state = state * 1664525U + 1013904223U;
            byte = static_cast<unsigned char>(state >> 24);
        }
        const auto unused = static_cast<unsigned char>(round % 16);
        const DataNibbles ours = test_support::encode_6_and_2(sector, unused);
        EXPECT_EQ(patcher_encode(sector, unused), ours) << "round " << round;
        const auto decoded = patcher_decode(ours);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->data, sector);
        EXPECT_EQ(decoded->unused_pairs, unused);
    }
}

// A sector changed at one to a few bytes, anywhere (bytes whose low pairs
// share an auxiliary value, the last bytes, the unused pairs' neighbours):
// the nibbles said to change, and their values, are where and what the test
// codec's fields of the two sectors differ; every other nibble is the same.
TEST(SectorCodecs, ChangedNibblesAreWhereTheFieldsDiffer)
{
    std::uint32_t state = 77;
    const auto next = [&state] {
        state = state * 1664525U + 1013904223U;
        return state >> 8;
    };
    for (unsigned round = 0; round < 400; ++round) {
        SectorData before{};
        for (unsigned char& byte : before) {
            byte = static_cast<unsigned char>(next());
        }
        SectorData after = before;
        const unsigned changes = 1 + next() % 4;
        for (unsigned k = 0; k < changes; ++k) {
            const std::size_t at = k == 0 && round % 3 == 0 ? 255 - next() % 3 : next() % 256;
            after[at] = static_cast<unsigned char>(after[at] ^ (1U + next() % 255));
            if (round % 5 == 0) {
                after[(at + 86) % 256] = static_cast<unsigned char>(after[(at + 86) % 256] ^ 1U);
            }
        }
        const auto unused = static_cast<unsigned char>(round % 16);
        const DataNibbles old_field = test_support::encode_6_and_2(before, unused);
        const DataNibbles new_field = test_support::encode_6_and_2(after, unused);
        std::array<std::uint16_t, DATA_FIELD_NIBBLES> places{};
        std::array<std::uint8_t, DATA_FIELD_NIBBLES> values{};
        const std::size_t count = changed_data_nibbles(
            std::span<const std::uint8_t, SECTOR_SIZE>{before},
            std::span<const std::uint8_t, SECTOR_SIZE>{after}, unused, places, values);
        DataNibbles written = old_field;
        for (std::size_t k = 0; k < count; ++k) {
            ASSERT_TRUE(k == 0 || places[k] > places[k - 1]) << "round " << round;
            written[places[k]] = values[k];
        }
        EXPECT_EQ(written, new_field) << "round " << round;
        // No more than the two nibbles of each changed value.
        EXPECT_LE(count, 4U * 2U * changes) << "round " << round;
    }
}

TEST(PatcherCrc, GivesTheCheckValue)
{
    const std::string text = "123456789";
    EXPECT_EQ(crc32_of(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
              0xCBF43926U);
}

// Changing a stretch of "123456789" to "ab" must give the CRC of the changed
// text, wherever the stretch lies; the whole text's CRC is the check value.
TEST(PatcherCrc, FollowsAChangedStretchWithoutReadingTheRest)
{
    const std::string text = "123456789";
    const auto bytes = [](const std::string& s) {
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    for (std::size_t at = 0; at + 2 <= text.size(); ++at) {
        std::string changed = text;
        changed.replace(at, 2, "ab");
        const std::vector<std::uint8_t> before = bytes(text.substr(at, 2));
        const std::vector<std::uint8_t> after = bytes("ab");
        const std::vector<std::uint8_t> whole = bytes(changed);
        EXPECT_EQ(0xCBF43926U ^ crc32_change(before, after, text.size() - at - 2), crc32_of(whole))
            << "stretch at " << at;
    }
    // Far behind: zeros after the stretch, as many as each digit of the count
    // of bytes in base 256 needs, up to 16 MiB and more.
    for (const std::size_t behind :
         {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{257}, std::size_t{65535},
          std::size_t{65536}, std::size_t{(1 << 20) - 1}, std::size_t{300007},
          std::size_t{(1 << 24) + 5}}) {
        std::vector<std::uint8_t> long_text(behind + 1, 0x00);
        long_text[0] = 0x11;
        const std::uint32_t old_crc = crc32_of(long_text);
        long_text[0] = 0x22;
        const std::vector<std::uint8_t> before{0x11};
        const std::vector<std::uint8_t> after{0x22};
        EXPECT_EQ(old_crc ^ crc32_change(before, after, behind), crc32_of(long_text))
            << behind << " bytes behind";
    }
}

} // namespace
