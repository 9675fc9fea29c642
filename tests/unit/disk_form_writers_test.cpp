// The tests' own writers and readers of the disk forms, checked against the
// published facts of each form, so that the end-to-end tests built on them
// stand on firm ground.

#include "case_name.hpp"
#include "disk_form_writers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace test_support;

// A logical image whose sectors all differ, and whose bytes use all 256
// values, so that every bit of the codec is exercised.
Bytes varied_image()
{
    // A linear congruential generator seeded with 12345, wrapping modulo 2^32 through uint32_t;
    // each byte takes bits 16 to 23 of the state. The fixed seed makes every call return the same
    // image, which the decoy test relies on when it compares a read-back with a fresh call.
    Bytes image(image_size);
    std::uint32_t state = 12345;
    for (unsigned char& byte : image) {
        state = state * 1103515245U + 12345U;
        byte = static_cast<unsigned char>(state >> 16);
    }
    return image;
}

// --- sector orders ------------------------------------------------------------

TEST(SectorOrders, OrderAInverseIsTheStatedOne)
{
    // Where physical sector p lies in an order-A track.
    const std::array<int, 16> position = {0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 15};
    // Physical sector 3, for example, lies at order-A position 6.
    for (int physical = 0; physical < 16; ++physical) {
        EXPECT_EQ(logical_sector_of(physical), position[static_cast<std::size_t>(physical)])
            << "physical sector " << physical;
    }
}

TEST(SectorOrders, OrderBHoldsTheBlocksAsStated)
{
    // Block k of a track: its two halves hold these physical sectors.
    const std::array<std::array<int, 2>, 8> blocks = {
        {{0, 2}, {4, 6}, {8, 10}, {12, 14}, {1, 3}, {5, 7}, {9, 11}, {13, 15}}};
    // order_b_physical lists physical sectors by order-B position, two positions per block; for
    // example, positions 8 and 9 (block 4) hold physical sectors 1 and 3.
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        EXPECT_EQ(order_b_physical[2 * k], blocks[k][0]) << "block " << k;
        EXPECT_EQ(order_b_physical[2 * k + 1], blocks[k][1]) << "block " << k;
    }
}

TEST(SectorOrders, OrderBMovesEachSectorToItsPhysicalPlace)
{
    // Every sector filled with its own number.
    Bytes logical(image_size);
    // Byte i belongs to sector i / 256 of the whole image, so each sector's bytes hold its track
    // times 16 plus its order-A position.
    for (std::size_t i = 0; i < image_size; ++i) {
        logical[i] = static_cast<unsigned char>(i / 256);
    }
    const Bytes order_b = to_order_b(logical);
    // Track 3, order-B position 1 holds physical sector 2, which order A keeps
    // at position 14; position 8 holds physical 1, order-A position 7.
    EXPECT_EQ(order_b[3 * 4096 + 1 * 256], 3 * 16 + 14);
    EXPECT_EQ(order_b[3 * 4096 + 8 * 256 + 255], 3 * 16 + 7);
    // Positions 0 and 15 hold the same sector in both orders.
    EXPECT_EQ(order_b[std::size_t{3} * 4096], 3 * 16);
    EXPECT_EQ(order_b[3 * 4096 + 15 * 256], 3 * 16 + 15);
    // Converting back must restore the logical image exactly, so the two conversions undo each
    // other over the whole disk.
    EXPECT_EQ(from_order_b(order_b), logical);
}

TEST(SectorOrders, OffsetsNameTrackAndOrderAPosition)
{
    // The offset divided by 4096 gives the track, and the remainder divided by 256 gives the
    // order-A position. 0x04129 is track 4 with 0x129 / 256 = 1. 0x20DB6 is track 0x20 = 32 with
    // 0xDB6 / 256 = 13. 0x22FFF is the image's last byte.
    EXPECT_EQ(sector_of_offset(0x04129), (SectorId{4, 1}));
    EXPECT_EQ(sector_of_offset(0x20DB6), (SectorId{32, 13}));
    EXPECT_EQ(sector_of_offset(0x22FFF), (SectorId{34, 15}));
}

// --- codec --------------------------------------------------------------------

TEST(SectorCodec, DataNibblesFollowTheirRule)
{
    // Bit 7 set; among bits 6-0 at most one pair of adjacent 0 bits and at
    // least one pair of adjacent 1 bits.
    std::vector<unsigned char> by_rule;
    // Builds the list from the rule alone, in increasing order, and requires data_nibbles to equal
    // it, so a wrong or misplaced table entry fails. For 0x96, bits 6-0 are 0010110: bits 1-2 are
    // a pair of 1s and bits 5-6 the only pair of 0s, so it qualifies.
    for (unsigned value = 0x80; value <= 0xFF; ++value) {
        int zero_pairs = 0;
        int one_pairs = 0;
        // Six windows of two adjacent bits cover bits 0 to 6.
        for (int bit = 0; bit < 6; ++bit) {
            const unsigned pair = (value >> bit) & 3U;
            zero_pairs += pair == 0 ? 1 : 0;
            one_pairs += pair == 3 ? 1 : 0;
        }
        if (zero_pairs <= 1 && one_pairs >= 1) {
            by_rule.push_back(static_cast<unsigned char>(value));
        }
    }
    EXPECT_EQ(by_rule, std::vector<unsigned char>(data_nibbles.begin(), data_nibbles.end()));
}

TEST(SectorCodec, FourAndFourKeepsEveryValue)
{
    for (unsigned value = 0; value < 256; ++value) {
        const auto nibbles = encode_4_and_4(static_cast<unsigned char>(value));
        // Bits 7, 5, 3 and 1 of each nibble must be set, which leaves the other four positions for
        // half the byte's bits.
        EXPECT_EQ(nibbles[0] & 0xAA, 0xAA);
        EXPECT_EQ(nibbles[1] & 0xAA, 0xAA);
        EXPECT_EQ(decode_4_and_4(nibbles[0], nibbles[1]), value);
    }
}

TEST(SectorCodec, SixAndTwoKeepsDataAndUnusedPairs)
{
    const Bytes image = varied_image();
    // The loop counter serves as both the unused-pair value (0 to 15) and the track, so each value
    // is tried with sector 3 of a different track. Both the 256 bytes and the unused pairs must
    // come back.
    for (unsigned char unused = 0; unused < 16; ++unused) {
        const SectorData sector = sector_data(image, {unused, 3});
        const auto decoded = decode_6_and_2(encode_6_and_2(sector, unused));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->data, sector);
        EXPECT_EQ(decoded->unused_pairs, unused);
    }
}

TEST(SectorCodec, SixAndTwoRefusesBadNibblesAndChecksums)
{
    const SectorData sector = sector_data(varied_image(), {7, 7});
    DataNibbles nibbles = encode_6_and_2(sector, 0);
    // 0xAA has no pair of adjacent 1 bits among bits 6-0, so it is no data nibble and decoding
    // must fail. The second case swaps the checksum between 0x96 and 0x97, which are both data
    // nibbles, so only the checksum disagrees.
    nibbles[200] = 0xAA;
    EXPECT_FALSE(decode_6_and_2(nibbles).has_value());
    nibbles = encode_6_and_2(sector, 0);
    nibbles[342] = nibbles[342] == 0x96 ? 0x97 : 0x96;
    EXPECT_FALSE(decode_6_and_2(nibbles).has_value());
}

TEST(Crc32, GivesTheCheckValue)
{
    const std::string text = "123456789";
    // 0xCBF43926 is the well-known check value of the reflected CRC-32 over the nine ASCII digits.
    EXPECT_EQ(crc32(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size())),
              0xCBF43926U);
}

// --- each form written and read back ------------------------------------------

struct WrittenForm {
    const char* name;
    // Writes a logical image in this form and returns the file together with the place of every
    // sector copy.
    std::function<FormImage(const Bytes&)> write;
    // Reads a file of this form back into a logical image, with any error.
    std::function<ReadBack(const Bytes&)> read;
    std::size_t size;   // of the file
    std::size_t copies; // of sector (4, 1)
};

// The compact gaps leave room to write the given sector a second time at the track's end; the
// default layout does not, as RefuseARepeatThatDoesNotFit shows.
NibbleOptions repeating(int sector)
{
    NibbleOptions options;
    options.layout = compact_layout;
    options.repeated_sector = sector;
    return options;
}

// Starts from the default options of the given version and lets the caller change more of them
// before they are used.
BitStreamOptions bit_stream(int version, const std::function<void(BitStreamOptions&)>& change = {})
{
    BitStreamOptions options;
    options.version = version;
    if (change) {
        change(options);
    }
    return options;
}

// A plain one-argument function, so that read_two_img's second argument takes its default and the
// reader fits the table's std::function.
ReadBack read_container(const Bytes& file)
{
    return read_two_img(file);
}

// Expected sizes follow from each form. A sector image is 143360 bytes, and the container adds a
// 64-byte header plus any chunks after the data. A nibble image holds 35 tracks of 6656 bytes
// (232960). A version-2 bit stream has a 1536-byte head and 13 blocks of 512 bytes per track.
const std::vector<WrittenForm> written_forms = {
    {"OrderA", write_order_a, read_order_a, 143360, 1},
    {"OrderB", write_order_b, read_order_b, 143360, 1},
    {"TwoImgOrderA", [](const Bytes& l) { return write_two_img(l); }, read_container, 143424, 1},
    {"TwoImgOrderAHoldingOrderB",
     [](const Bytes& l) {
         TwoImgOptions options;
         options.sectors_in_other_order = true;
         return write_two_img(l, options);
     },
     [](const Bytes& file) { return read_two_img(file, true); }, 143424, 1},
    {"TwoImgOrderBWithChunks",
     [](const Bytes& l) {
         TwoImgOptions options;
         // Format 1 with chunks: the 10 bytes of comment and the 3 of creator data follow the
         // data, giving 143424 + 13.
         options.format = 1;
         options.comment = "A comment\r";
         options.creator_data = {1, 2, 3};
         options.locked = true;
         return write_two_img(l, options);
     },
     read_container, 143424 + 10 + 3, 1},
    {"TwoImgShortHeaderLaterData",
     [](const Bytes& l) {
         TwoImgOptions options;
         // A 52-byte header with the data at 80 leaves 28 bytes between them: 80 + 143360 =
         // 143440.
         options.header_length = 52;
         options.data_offset = 80;
         return write_two_img(l, options);
     },
     read_container, 143440, 1},
    {"TwoImgNibbles",
     [](const Bytes& l) {
         TwoImgOptions options;
         // Format 2 holds nibbles: 64 + 232960 = 233024 bytes.
         options.format = 2;
         return write_two_img(l, options);
     },
     read_container, 233024, 1},
    {"Nibbles", [](const Bytes& l) { return write_nibble_image(l); }, read_nibble_image, 232960, 1},
    {"ShortNibbles",
     [](const Bytes& l) {
         NibbleOptions options;
         // 6384 nibbles per track is exactly what the default gaps fill, so the file holds 35 ×
         // 6384 = 223440 bytes.
         options.track_length = 6384;
         return write_nibble_image(l, options);
     },
     read_nibble_image, 223440, 1},
    {"NibblesWrappedAndRepeated",
     [](const Bytes& l) {
         // Sector 1 is repeated on each track, so (4, 1) has two copies. The data fields of (4, 1)
         // and (5, 2) run across the ends of their tracks.
         NibbleOptions options = repeating(1);
         options.wrapped = {{4, 1}, {5, 2}};
         options.unused_pairs = UnusedPairs::wrapped;
         return write_nibble_image(l, options);
     },
     read_nibble_image, 232960, 2},
    {"BitStreamV1", [](const Bytes& l) { return write_bit_stream(l, bit_stream(1)); },
     read_bit_stream, 256 + 35 * 6656, 1},
    {"BitStreamV1WrappedSecondRecord",
     [](const Bytes& l) {
         return write_bit_stream(l, bit_stream(1, [](BitStreamOptions& o) {
                                     o.wrapped = {{4, 1}};
                                     // A second record of track 4 adds 6656 bytes and a second
                                     // copy of (4, 1). The meta chunk adds an 8-byte header and
                                     // its 16 bytes of text, hence 256 + 36 × 6656 + 8 + 16.
                                     o.second_record_track = 4;
                                     o.store_crc = false;
                                     o.meta = "title\tSynthetic\n";
                                 }));
     },
     read_bit_stream, 256 + 36 * 6656 + 8 + 16, 2},
    {"BitStreamV2", [](const Bytes& l) { return write_bit_stream(l, bit_stream(2)); },
     read_bit_stream, 1536 + 35 * 13 * 512, 1},
    {"BitStreamV2EveryChunk",
     [](const Bytes& l) {
         return write_bit_stream(l, bit_stream(2, [](BitStreamOptions& o) {
                                     // Here the second record is of track 0, so sector (4, 1)
                                     // keeps a single copy.
                                     o.wrapped = {{4, 1}, {0, 0}};
                                     o.second_record_track = 0;
                                     o.meta = "title\tSynthetic\n";
                                     o.writ = true;
                                     o.flux_quarter_track = 40;
                                     o.unused_pairs = UnusedPairs::wrapped;
                                 }));
     },
     read_bit_stream, 1536 + 36 * 13 * 512 + 512 + 168 + 24 + 8 + 35 * 20, 1},
};

class WriterReadsBack : public ::testing::TestWithParam<WrittenForm> {};

TEST_P(WriterReadsBack, ToTheSameImage)
{
    const WrittenForm& form = GetParam();
    const Bytes logical = varied_image();
    // The file must have the stated size, read back to the same logical image, and hold the stated
    // number of copies of (4, 1).
    const FormImage image = form.write(logical);
    EXPECT_EQ(image.file.size(), form.size);
    const ReadBack read = form.read(image.file);
    EXPECT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.image, logical);
    EXPECT_EQ(places_of(image, {4, 1}).size(), form.copies);
}

// Each place holds what the writer says: the sector's bytes, or its fields.
TEST_P(WriterReadsBack, PlacesHoldTheirSectors)
{
    const WrittenForm& form = GetParam();
    const Bytes logical = varied_image();
    const FormImage image = form.write(logical);
    // Every sector of every track must have at least one place.
    for (int track = 0; track < track_count; ++track) {
        for (int sector = 0; sector < sectors_per_track; ++sector) {
            EXPECT_FALSE(places_of(image, {track, sector}).empty());
        }
    }
    for (const SectorPlace& place : image.places) {
        const SectorData expected = sector_data(logical, place.sector);
        // The physical sector of each place is the one order A gives its logical sector.
        EXPECT_EQ(place.physical_sector,
                  order_a_physical[static_cast<std::size_t>(place.sector.sector)]);
        // A sector image keeps the 256 bytes at the place's offset; a track form is checked field
        // by field instead.
        if (place.medium == Medium::sector_image) {
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                                   image.file.begin() + static_cast<std::ptrdiff_t>(place.offset)));
            continue;
        }
        // 254 is the volume of both the default and the compact layouts used in the table.
        const auto address = address_field(254, place.sector.track, place.physical_sector);
        for (std::size_t k = 0; k < address.size(); ++k) {
            EXPECT_EQ(nibble_at(image.file, place, place.address[k]), address[k]);
        }
        // The 343 nibbles are gathered through data_nibble, which also follows a wrapped field
        // past the track's end, and they must decode to the sector's bytes.
        DataNibbles nibbles{};
        for (std::size_t k = 0; k < nibbles.size(); ++k) {
            nibbles[k] = nibble_at(image.file, place, place.data_nibble(k));
        }
        const auto decoded = decode_6_and_2(nibbles);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->data, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, WriterReadsBack, ::testing::ValuesIn(written_forms), CaseName{});

// --- the details of each form -------------------------------------------------

TEST(TwoImgWriter, FillsTheHeaderAsDescribed)
{
    TwoImgOptions options;
    options.format = 1;
    options.locked = true;
    options.volume = 17;
    options.comment = "note";
    options.creator_data = {9, 9};
    const Bytes file = write_two_img(varied_image(), options).file;
    // Little-endian fields at fixed offsets: header length 64, version 1, format 1, then flags.
    // Next come 280 blocks of 512 bytes (143360), the data offset and length, and the comment's
    // offset and length. Last are the creator data's offset and its length, 2.
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "2IMG");
    EXPECT_EQ(get_u16(file, 0x08), 64);
    EXPECT_EQ(get_u16(file, 0x0A), 1);
    EXPECT_EQ(get_u32(file, 0x0C), 1U);
    // The high bit is the lock, 0x100 marks a volume as given, and the low byte holds the volume,
    // 17.
    EXPECT_EQ(get_u32(file, 0x10), 0x80000000U | 0x100U | 17U);
    EXPECT_EQ(get_u32(file, 0x14), 280U);
    EXPECT_EQ(get_u32(file, 0x18), 64U);
    EXPECT_EQ(get_u32(file, 0x1C), 143360U);
    EXPECT_EQ(get_u32(file, 0x20), 64U + 143360U);
    EXPECT_EQ(get_u32(file, 0x24), 4U);
    EXPECT_EQ(get_u32(file, 0x28), 64U + 143360U + 4U);
    EXPECT_EQ(get_u32(file, 0x2C), 2U);
    EXPECT_EQ(std::string(file.begin() + 64 + 143360, file.begin() + 64 + 143364), "note");
}

TEST(BitStreamWriter, PutsChunksWhereTheyBelong)
{
    for (const int version : {1, 2}) {
        SCOPED_TRACE(version);
        const Bytes file = write_bit_stream(varied_image(), bit_stream(version)).file;
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), version == 1 ? "WOZ1" : "WOZ2");
        EXPECT_EQ(std::vector<unsigned char>(file.begin() + 4, file.begin() + 8),
                  (std::vector<unsigned char>{0xFF, 0x0A, 0x0D, 0x0A}));
        // The CRC at offset 8 covers every byte from 12, where the first chunk begins.
        EXPECT_EQ(get_u32(file, 8), crc32(std::span(file).subspan(12)));
        EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "INFO");
        // INFO holds 60 bytes, so it ends at 20 + 60 = 80, where TMAP begins. TMAP's 160 bytes run
        // from 88 to 248, where TRKS begins.
        EXPECT_EQ(get_u32(file, 16), 60U);
        EXPECT_EQ(file[20], version);
        EXPECT_EQ(file[21], 1);
        EXPECT_EQ(std::string(file.begin() + 80, file.begin() + 84), "TMAP");
        EXPECT_EQ(get_u32(file, 84), 160U);
        // 0.00 and 0.25 show track 0, 0.50 nothing, 0.75 to 1.25 track 1.
        EXPECT_EQ(std::vector<unsigned char>(file.begin() + 88, file.begin() + 96),
                  (std::vector<unsigned char>{0, 0, 0xFF, 1, 1, 1, 0xFF, 2}));
        // Entry 137 is quarter track 34.25, the last that shows track 34; entry 138 (34.5) shows
        // nothing.
        EXPECT_EQ(file[88 + 137], 34);
        EXPECT_EQ(file[88 + 138], 0xFF);
        EXPECT_EQ(std::string(file.begin() + 248, file.begin() + 252), "TRKS");
    }
}

TEST(BitStreamWriter, RecordsOfBothVersions)
{
    const Bytes v1 = write_bit_stream(varied_image(), bit_stream(1)).file;
    // Version 1 stores 35 records of 6656 bytes. In record 0, the bytes from 6646 hold the byte
    // count, the bit count and then 0xFFFF.
    EXPECT_EQ(get_u32(v1, 252), 35U * 6656U);
    const std::size_t bits = get_u16(v1, 256 + 6648);
    // The byte count is the bit count rounded up to whole bytes.
    EXPECT_EQ(get_u16(v1, 256 + 6646), (bits + 7) / 8);
    EXPECT_EQ(get_u16(v1, 256 + 6650), 0xFFFF);

    const Bytes v2 = write_bit_stream(varied_image(), bit_stream(2)).file;
    // Version-2 entries begin at 256, 8 bytes each: a starting block, a block count and a bit
    // count. Track 0 starts at block 3 (byte 1536) with 13 blocks, so track 1 starts at block 3 +
    // 13 = 16.
    EXPECT_EQ(get_u16(v2, 256), 3);
    EXPECT_EQ(get_u16(v2, 258), 13);
    EXPECT_EQ(get_u16(v2, 256 + 8), 16);
    EXPECT_EQ(get_u32(v2, 260), bits); // the same track in both versions
    // Entry 35 holds zeros: there is no 36th record.
    EXPECT_EQ(get_u32(v2, 256 + 35 * 8), 0U);
    EXPECT_EQ(get_u16(v2, 64), 13); // largest track
    // Tracks differ in length, and some bit counts are no multiple of 8.
    EXPECT_NE(get_u32(v2, 256 + 4), get_u32(v2, 256 + 8 + 4));
    EXPECT_NE(get_u32(v2, 256 + 8 + 4) % 8, 0U);
}

TEST(BitStreamWriter, SyncBytesHaveTenBitsAndDataNibblesNoByteBoundary)
{
    const FormImage image = write_bit_stream(varied_image(), bit_stream(2));
    // Track 0 begins with 48 sync bytes.
    for (std::size_t bit = 0; bit < 480; ++bit) {
        const bool set = ((image.file[1536 + bit / 8] >> (7 - bit % 8)) & 1) != 0;
        EXPECT_EQ(set, bit % 10 < 8) << "bit " << bit;
    }
    const SectorPlace& place = *places_of(image, {0, 0}).front();
    EXPECT_EQ(place.address[0], 480U);
    std::size_t unaligned = 0;
    for (const SectorPlace& each : image.places) {
        // A data nibble whose first bit is no multiple of 8 shows that the writer does not align
        // fields to bytes.
        unaligned += each.data_nibble(0) % 8 != 0 ? 1U : 0U;
    }
    EXPECT_GT(unaligned, 0U);
}

// Quarter tracks 4t-1 and 4t+1 name no record when 4t alone is to; a second
// record named by 4t+1 alone leaves 4t-1 to the first.
TEST(BitStreamWriter, QuarterTracksNameTheRecordsAsked)
{
    const Bytes lone =
        write_bit_stream(varied_image(),
                         bit_stream(2, [](BitStreamOptions& o) { o.lone_quarter_tracks = true; }))
            .file;
    // With lone quarter tracks, only entries 0 and 4 name records, 0 and 1; the reader must still
    // accept the file.
    EXPECT_EQ(std::vector<unsigned char>(lone.begin() + 88, lone.begin() + 88 + 6),
              (std::vector<unsigned char>{0, 0xFF, 0xFF, 0xFF, 1, 0xFF}));
    EXPECT_TRUE(read_bit_stream(lone).ok());
    const FormImage above = write_bit_stream(varied_image(), bit_stream(1, [](BitStreamOptions& o) {
                                                 o.second_record_track = 4;
                                                 o.second_record_after_only = true;
                                             }));
    // Entries 15 to 17 are quarter tracks 3.75, 4.0 and 4.25. Here 3.75 stays with track 4's first
    // record, and 4.25 alone names record 35, the second.
    EXPECT_EQ(
        std::vector<unsigned char>(above.file.begin() + 88 + 15, above.file.begin() + 88 + 18),
        (std::vector<unsigned char>{4, 4, 35}));
    EXPECT_EQ(places_of(above, {4, 1}).size(), 2U);
    EXPECT_TRUE(read_bit_stream(above.file).ok());
}

TEST(BitStreamWriter, SecondRecordAndFluxAreMapped)
{
    const FormImage image = write_bit_stream(varied_image(), bit_stream(2, [](BitStreamOptions& o) {
                                                 o.second_record_track = 4;
                                                 o.flux_quarter_track = 17;
                                                 o.writ = true;
                                             }));
    const Bytes& file = image.file;
    // Here both 3.75 and 4.25 name record 35, around 4.0, which keeps record 4.
    EXPECT_EQ(std::vector<unsigned char>(file.begin() + 88 + 15, file.begin() + 88 + 18),
              (std::vector<unsigned char>{35, 4, 35}));
    const auto copies = places_of(image, {4, 1});
    ASSERT_EQ(copies.size(), 2U);
    EXPECT_EQ(copies[1]->record, 35U);
    // The second copy's field lies elsewhere in its record, so the two copies are not read from
    // the same bits.
    EXPECT_NE(copies[0]->data_nibble(0), copies[1]->data_nibble(0));
    EXPECT_EQ(file[20], 3); // INFO version 2.1
    // INFO offset 66 gives the FLUX chunk's block. FLUX entry 17 names record 36, and entry 16
    // names none.
    const std::size_t flux = std::size_t{get_u16(file, 66)} * 512U;
    EXPECT_EQ(std::string(file.begin() + static_cast<std::ptrdiff_t>(flux),
                          file.begin() + static_cast<std::ptrdiff_t>(flux + 4)),
              "FLUX");
    EXPECT_EQ(file[flux + 8 + 17], 36);
    EXPECT_EQ(file[flux + 8 + 16], 0xFF);
    EXPECT_EQ(get_u16(file, 68), 1);
    EXPECT_EQ(get_u32(file, 256 + 36 * 8 + 4), 512U); // a byte count
    // WRIT follows FLUX directly, after its 8-byte header and 160 entries (168 bytes).
    const std::size_t writ = flux + 168;
    EXPECT_EQ(std::string(file.begin() + static_cast<std::ptrdiff_t>(writ),
                          file.begin() + static_cast<std::ptrdiff_t>(writ + 4)),
              "WRIT");
    EXPECT_EQ(file[writ + 8 + std::size_t{20} * 4], 16); // track 4's command
}

// A field that the writer wraps runs past the end of its track.
TEST(TrackWriters, WrappedFieldsCrossTheEndOfTheTrack)
{
    NibbleOptions nibbles;
    nibbles.wrapped = {{4, 1}};
    BitStreamOptions bits;
    bits.wrapped = {{4, 1}};
    for (const FormImage& image :
         {write_nibble_image(varied_image(), nibbles), write_bit_stream(varied_image(), bits)}) {
        const SectorPlace& place = *places_of(image, {4, 1}).front();
        // A wrapped field starts late in the track and ends early, so its first data nibble lies
        // after its checksum nibble.
        EXPECT_GT(place.data_nibble(0), place.data_nibble(342));
        if (place.medium == Medium::bit_stream) {
            // The nibble at the end is split: 3 bits before it, 5 after.
            EXPECT_EQ(place.data_nibble(170), place.track_length - 3);
        } else {
            // On a nibble track the 171st data nibble is the track's first byte.
            EXPECT_EQ(place.data_nibble(170), 0U);
        }
        // Whichever reader fits the image's form must accept it.
        EXPECT_TRUE(read_bit_stream(image.file).ok() || read_nibble_image(image.file).ok());
    }
}

// A track begins where it is asked to: within a sector's address prologue, or
// three bits into the last sync byte (of 10 bits) before its address field.
TEST(TrackWriters, BeginWhereAsked)
{
    NibbleOptions nibbles;
    nibbles.start = {{{4, 1}, StartPoint::in_address_prologue}};
    BitStreamOptions across;
    across.start = nibbles.start;
    BitStreamOptions out_of_step;
    out_of_step.start = {{{4, 1}, StartPoint::in_sync_before_address}};
    const FormImage images[] = {write_nibble_image(varied_image(), nibbles),
                                write_bit_stream(varied_image(), across),
                                write_bit_stream(varied_image(), out_of_step)};
    // A nibble track ends with the D5, one byte before the end. Starting four bits into the D5
    // leaves four bits before the end. Starting three bits into a 10-bit sync byte leaves 7 bits
    // before the D5.
    const std::size_t bits_before_end[] = {1, 4, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SectorPlace& place = *places_of(images[i], {4, 1}).front();
        if (i < 2) {
            EXPECT_EQ(place.address[0], place.track_length - bits_before_end[i]);
        } else {
            EXPECT_EQ(place.address[0], 7U);
        }
        EXPECT_EQ(nibble_at(images[i].file, place, place.address[0]), 0xD5);
        EXPECT_TRUE(i == 0 ? read_nibble_image(images[i].file).ok()
                           : read_bit_stream(images[i].file).ok());
    }
    // A nibble track has no bits to start within, so this start point is refused.
    nibbles.start->point = StartPoint::in_sync_before_address;
    EXPECT_THROW(write_nibble_image(varied_image(), nibbles), std::invalid_argument);
}

// Spoilt address fields of a sector, each with a data field, are no copies of
// it: the sector reads as it is, from its one place.
TEST(TrackWriters, DecoysAreNotTakenForTheirSector)
{
    BitStreamOptions options;
    options.decoys = {{{4, 1}, AddressFlaw::wrong_checksum},
                      {{4, 1}, AddressFlaw::no_de},
                      {{4, 1}, AddressFlaw::no_aa}};
    const FormImage decoyed = write_bit_stream(varied_image(), options);
    const ReadBack read = read_bit_stream(decoyed.file);
    EXPECT_TRUE(read.ok()) << read.error;
    EXPECT_TRUE(read.image == varied_image());
    EXPECT_EQ(places_of(decoyed, {4, 1}).size(), 1U);
    // The decoys only add fields, so the file must grow beyond one written without them.
    EXPECT_GT(decoyed.file.size(), write_bit_stream(varied_image()).file.size());
}

// A sector without a data field is the only one that cannot be read, and its
// neighbour's data is not taken for it.
TEST(TrackWriters, SectorWithoutADataFieldIsTheOnlyOneUnread)
{
    NibbleOptions nibbles;
    nibbles.without_data_field = {{4, 1}};
    BitStreamOptions bits;
    bits.without_data_field = nibbles.without_data_field;
    for (const ReadBack& read :
         {read_nibble_image(write_nibble_image(varied_image(), nibbles).file),
          read_bit_stream(write_bit_stream(varied_image(), bits).file)}) {
        // The reader names the sector without data, and every other sector of track 4 still reads.
        EXPECT_EQ(read.error, "track 4 sector 1: no data field");
        for (int sector = 0; sector < sectors_per_track; ++sector) {
            EXPECT_EQ(read.is_readable({4, sector}), sector != 1) << sector;
        }
    }
}

TEST(TrackWriters, RepeatedSectorEndsTheTrackAsItBegins)
{
    const FormImage image = write_nibble_image(varied_image(), repeating(6));
    const auto copies = places_of(image, {4, 6});
    ASSERT_EQ(copies.size(), 2U);
    // The track's last bytes repeat its first ones.
    const auto track = image.file.begin() + std::ptrdiff_t{4} * 6656;
    // The length from the second copy's address to the track's end, plus what lies before the
    // first copy's address, is the span that must be equal at both ends.
    const auto repeated =
        static_cast<std::ptrdiff_t>(6656 - copies[1]->address[0] + copies[0]->address[0]);
    EXPECT_TRUE(std::equal(track, track + repeated, track + 6656 - repeated));
}

TEST(TrackWriters, RefuseARepeatThatDoesNotFit)
{
    NibbleOptions options;
    options.repeated_sector = 1;
    // The default layout fills 6384 of the 6656 nibbles, too little room for a second copy, so the
    // writer throws.
    EXPECT_THROW(write_nibble_image(varied_image(), options), std::invalid_argument);
}

// --- damage -------------------------------------------------------------------

struct DamageCase {
    const char* name;
    Damage damage;
};

class DamagedSector : public ::testing::TestWithParam<DamageCase> {};

// Each kind of damage keeps exactly the damaged sector from being read.
TEST_P(DamagedSector, IsTheOnlyOneUnread)
{
    // The same sector is damaged in a nibble image and in a bit-stream image made from the same
    // logical image.
    const SectorId damaged{5, 2};
    for (const bool bits : {false, true}) {
        SCOPED_TRACE(bits ? "bit stream" : "nibbles");
        FormImage image =
            bits ? write_bit_stream(varied_image()) : write_nibble_image(varied_image());
        damage_sector(image, damaged, GetParam().damage);
        const ReadBack read = bits ? read_bit_stream(image.file) : read_nibble_image(image.file);
        EXPECT_FALSE(read.ok());
        for (int track = 0; track < track_count; ++track) {
            for (int sector = 0; sector < sectors_per_track; ++sector) {
                const SectorId id{track, sector};
                // Every other sector must still read, so the damage spills into no neighbour.
                EXPECT_EQ(read.is_readable(id), !(id == damaged)) << track << "/" << sector;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedSector,
                         ::testing::Values(DamageCase{"InvalidDataNibble",
                                                      Damage::invalid_data_nibble},
                                           DamageCase{"WrongChecksum", Damage::wrong_checksum},
                                           DamageCase{"NoDataPrologue", Damage::no_data_prologue},
                                           DamageCase{"NoDataEpilogue", Damage::no_data_epilogue},
                                           DamageCase{"NoAddressField", Damage::no_address_field}),
                         CaseName{});

TEST(Damage, CopiesThatDifferAreUnreadable)
{
    // With two copies of (4, 1), changing the second copy's content leaves each copy readable on
    // its own but unequal, so the sector cannot be read.
    FormImage nibbles = write_nibble_image(varied_image(), repeating(1));
    damage_sector(nibbles, {4, 1}, Damage::other_content, 1);
    EXPECT_FALSE(read_nibble_image(nibbles.file).is_readable({4, 1}));

    BitStreamOptions options;
    options.second_record_track = 4;
    FormImage bits = write_bit_stream(varied_image(), options);
    damage_sector(bits, {4, 1}, Damage::other_content, 1);
    const ReadBack read = read_bit_stream(bits.file);
    EXPECT_TRUE(read.error.find("copies differ") != std::string::npos) << read.error;
    EXPECT_FALSE(read.is_readable({4, 1}));
    // An undamaged sector of the same doubled track still reads.
    EXPECT_TRUE(read.is_readable({4, 6}));
}

TEST(Damage, CrcIsStoredAnewUnlessZero)
{
    FormImage image = write_bit_stream(varied_image());
    damage_sector(image, {4, 1}, Damage::wrong_checksum);
    EXPECT_EQ(get_u32(image.file, 8), crc32(std::span(image.file).subspan(12)));

    BitStreamOptions options;
    options.store_crc = false;
    image = write_bit_stream(varied_image(), options);
    // A file written without a CRC keeps 0 after the damage.
    damage_sector(image, {4, 1}, Damage::wrong_checksum);
    EXPECT_EQ(get_u32(image.file, 8), 0U);
}

TEST(Damage, LooseNibbleIsNotEightBitsAfterTheOneBefore)
{
    BitStreamOptions options;
    // Nibble 120 of (5, 2) lies one bit later than the byte rhythm would place it.
    options.loose_nibbles = {{{5, 2}, 120}};
    const FormImage image = write_bit_stream(varied_image(), options);
    const SectorPlace& place = *places_of(image, {5, 2}).front();
    EXPECT_EQ(place.data_nibble(120) - place.data_nibble(119), 9U);
    const ReadBack read = read_bit_stream(image.file);
    EXPECT_TRUE(read.error.find("not 8 bits apart") != std::string::npos) << read.error;
    EXPECT_FALSE(read.is_readable({5, 2}));
}

TEST(Damage, MaskCoversOnlyTheDataNibblesOfTheNamedSectors)
{
    const FormImage image = write_bit_stream(varied_image());
    // The mask covers exactly the 8 bits of each of the 343 data nibbles of (4, 1).
    const Bytes mask = data_mask(image, {{4, 1}});
    std::size_t bits = 0;
    for (const unsigned char byte : mask) {
        bits += static_cast<std::size_t>(std::popcount(byte));
    }
    EXPECT_EQ(bits, 343U * 8U);
    Bytes changed = image.file;
    const SectorPlace& place = *places_of(image, {4, 1}).front();
    // Changes within data nibbles stay inside the mask; the change at data field index 346, the
    // epilogue's DE, lies outside it.
    put_nibble(changed, place, place.data_nibble(5), 0xFF);
    put_nibble(changed, place, place.data_nibble(6), 0x96);
    EXPECT_TRUE(offsets_changed_outside(image.file, changed, mask).empty());
    put_nibble(changed, place, place.data_field[346], 0xFF);
    EXPECT_FALSE(offsets_changed_outside(image.file, changed, mask).empty());
}

} // namespace
