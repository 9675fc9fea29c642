// Both tools on every disk form they accept: a synthetic image written in the
// form by the tests' own writer, patched by the tool, and read back by the
// tests' own reader. The result must be the patched image, in the same form,
// with nothing changed but the data of the patched sectors (and a bit-stream
// image's CRC). Then the files that cannot be patched, each with its lines.

#include "case_name.hpp"
#include "cli_fixture.hpp"
#include "disk_form_writers.hpp"
#include "expected_tables.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace {

using test_support::BitStreamOptions;
using test_support::Bytes;
using test_support::Damage;
using test_support::FormImage;
using test_support::ImageByte;
using test_support::NibbleOptions;
using test_support::ReadBack;
using test_support::SectorId;
using test_support::TwoImgOptions;

std::vector<ImageByte> listed(std::span<const ImageByte> bytes)
{
    return {bytes.begin(), bytes.end()};
}

// One image that a tool patches: its option, the stem of its name, and the
// bytes its table rewrites.
struct Disk {
    const char* option;
    const char* stem;
    std::vector<ImageByte> bytes;

    Bytes before() const { return test_support::image_before(bytes); }
    Bytes after() const { return test_support::image_after(bytes); }
    // The sector of the table's first entry.
    SectorId first_sector() const { return test_support::sector_of_offset(bytes.front().offset); }
};

struct Tool {
    const char* name;
    const char* program_variable;
    const char* built_program;
    std::vector<Disk> disks; // in the order the tool patches them
};

const Tool zor1remap = {"Zor1remap",
                        "ZOR1REMAP_PROGRAM",
                        ZOR1REMAP_BUILT_PROGRAM,
                        {{"-d1", "zor1Mater", listed(test_support::zor1remap_program_disk_bytes)},
                         {"-d2", "zor1player", listed(test_support::zor1remap_player_disk_bytes)}}};

const Tool zor2remap = {"Zor2remap",
                        "ZOR2REMAP_PROGRAM",
                        ZOR2REMAP_BUILT_PROGRAM,
                        {{"-d", "Zor2Prog", listed(test_support::zor2remap_program_disk_bytes)}}};

bool is_bit_stream(const Bytes& file)
{
    return file.size() >= 4 && file[0] == 'W' && file[1] == 'O' && file[2] == 'Z';
}

// A short account of where two byte strings differ.
std::string differences(const Bytes& expected, const Bytes& got)
{
    const auto offsets = test_support::differing_offsets(expected, got);
    std::string text = std::to_string(offsets.size()) + " bytes differ";
    for (std::size_t i = 0; i < offsets.size() && i < 8; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, ", at %05zX: %02X not %02X", offsets[i], got[offsets[i]],
                      expected[offsets[i]]);
        text += line;
    }
    return text;
}

// The output of a patch is the input in the same form with the patched
// sectors' new content: its reader finds the patched logical image, the
// unused bit pairs of every sector as they were, and no bit changed outside
// the data of the changed sectors but a bit-stream image's CRC, which is
// stored anew, or stays 0.
void expect_patched_in_form(const FormImage& input, const Bytes& output,
                            const Bytes& logical_before, const Bytes& logical_after,
                            const std::function<ReadBack(const Bytes&)>& read)
{
    ASSERT_EQ(output.size(), input.file.size());
    const ReadBack got = read(output);
    EXPECT_TRUE(got.ok()) << got.error;
    EXPECT_TRUE(got.image == logical_after) << differences(logical_after, got.image);
    EXPECT_EQ(got.unused_pairs, read(input.file).unused_pairs);

    Bytes mask = test_support::data_mask(
        input, test_support::changed_sectors(logical_before, logical_after));
    const bool bit_stream = is_bit_stream(input.file);
    if (bit_stream) {
        std::fill_n(mask.begin() + 8, 4, 0xFF);
    }
    EXPECT_EQ(test_support::offsets_changed_outside(input.file, output, mask),
              std::vector<std::size_t>{});
    if (bit_stream) {
        const std::uint32_t stored = test_support::get_u32(output, 8);
        if (test_support::get_u32(input.file, 8) == 0) {
            EXPECT_EQ(stored, 0U);
        } else {
            EXPECT_EQ(stored, test_support::crc32(std::span(output).subspan(12)));
        }
    }
}

// --- every form, patched --------------------------------------------------------

struct FormCase {
    const char* name;
    const char* extension;
    // The disk's image in the form; the sector of the table's first entry
    // chooses where the form's harder cases lie.
    std::function<FormImage(const Bytes& logical, SectorId first)> write;
    std::function<ReadBack(const Bytes& file)> read;
};

FormImage with_two_img(const Bytes& logical, const std::function<void(TwoImgOptions&)>& set)
{
    TwoImgOptions options;
    set(options);
    return test_support::write_two_img(logical, options);
}

FormImage with_nibbles(const Bytes& logical, const std::function<void(NibbleOptions&)>& set)
{
    NibbleOptions options;
    set(options);
    return test_support::write_nibble_image(logical, options);
}

FormImage with_bit_stream(const Bytes& logical, int version,
                          const std::function<void(BitStreamOptions&)>& set)
{
    BitStreamOptions options;
    options.version = version;
    set(options);
    return test_support::write_bit_stream(logical, options);
}

ReadBack read_container(const Bytes& file)
{
    return test_support::read_two_img(file);
}

FormImage order_a(const Bytes& logical, SectorId /*wrapped*/)
{
    return test_support::write_order_a(logical);
}

FormImage order_b(const Bytes& logical, SectorId /*wrapped*/)
{
    return test_support::write_order_b(logical);
}

const std::vector<FormCase> form_cases = {
    // Sector images: the order their name suggests first, then the other.
    {"OrderA", ".dsk", order_a, test_support::read_order_a},
    {"OrderANamedDo", ".do", order_a, test_support::read_order_a},
    {"OrderBNamedPo", ".po", order_b, test_support::read_order_b},
    {"OrderBNamedPoInCapitals", ".PO", order_b, test_support::read_order_b},
    {"OrderBNamedDsk", ".dsk", order_b, test_support::read_order_b},
    {"OrderANamedPo", ".po", order_a, test_support::read_order_a},

    // 2IMG containers: the header and every chunk stay as they are.
    {"TwoImgOrderA", ".2mg",
     [](const Bytes& l, SectorId) { return with_two_img(l, [](TwoImgOptions&) {}); },
     read_container},
    {"TwoImgOrderB", ".2mg",
     [](const Bytes& l, SectorId) {
         return with_two_img(l, [](TwoImgOptions& o) { o.format = 1; });
     },
     read_container},
    {"TwoImgFormat0HoldingOrderB", ".2mg",
     [](const Bytes& l, SectorId) {
         return with_two_img(l, [](TwoImgOptions& o) { o.sectors_in_other_order = true; });
     },
     [](const Bytes& file) { return test_support::read_two_img(file, true); }},
    {"TwoImgFormat1HoldingOrderA", ".2img",
     [](const Bytes& l, SectorId) {
         return with_two_img(l, [](TwoImgOptions& o) {
             o.format = 1;
             o.sectors_in_other_order = true;
         });
     },
     [](const Bytes& file) { return test_support::read_two_img(file, true); }},
    {"TwoImgLockedShortHeaderWithChunks", ".2mg",
     [](const Bytes& l, SectorId) {
         return with_two_img(l, [](TwoImgOptions& o) {
             o.header_length = 52;
             o.data_offset = 96;
             o.block_count = 280;
             o.locked = true;
             o.volume = 17;
             o.comment = "Synthetic disk\rfor the tests\r";
             o.creator_data = {0x00, 0x01, 0xFF, 0x0D, 0x0A, 0x1A};
         });
     },
     read_container},
    {"TwoImgNibbles", ".2mg",
     [](const Bytes& l, SectorId) {
         return with_two_img(l, [](TwoImgOptions& o) { o.format = 2; });
     },
     read_container},
    {"TwoImgNibblesRepeatedAndWrapped", ".2mg",
     [](const Bytes& l, SectorId first) {
         return with_two_img(l, [first](TwoImgOptions& o) {
             o.format = 2;
             o.comment = "nibbles";
             o.nibbles.layout = test_support::compact_layout;
             o.nibbles.repeated_sector = first.sector;
             o.nibbles.wrapped = {first};
         });
     },
     read_container},

    // Nibble images.
    {"Nibbles", ".nib",
     [](const Bytes& l, SectorId) { return with_nibbles(l, [](NibbleOptions&) {}); },
     test_support::read_nibble_image},
    {"NibblesWrappedWithUnusedPairsSet", ".nib",
     [](const Bytes& l, SectorId first) {
         return with_nibbles(l, [first](NibbleOptions& o) {
             o.wrapped = {first};
             o.unused_pairs = test_support::UnusedPairs::wrapped;
         });
     },
     test_support::read_nibble_image},
    {"NibblesRepeatingANeededSector", ".nib",
     [](const Bytes& l, SectorId first) {
         return with_nibbles(l, [first](NibbleOptions& o) {
             o.layout = test_support::compact_layout;
             o.repeated_sector = first.sector;
         });
     },
     test_support::read_nibble_image},
    {"ShortNibbles", ".nb2",
     [](const Bytes& l, SectorId) {
         return with_nibbles(l, [](NibbleOptions& o) { o.track_length = 6384; });
     },
     test_support::read_nibble_image},
    {"ShortNibblesWrapped", ".nb2",
     [](const Bytes& l, SectorId first) {
         return with_nibbles(l, [first](NibbleOptions& o) {
             o.track_length = 6384;
             o.wrapped = {first};
         });
     },
     test_support::read_nibble_image},

    // Bit-stream images of both versions.
    {"BitStreamV1", ".woz",
     [](const Bytes& l, SectorId) { return with_bit_stream(l, 1, [](BitStreamOptions&) {}); },
     test_support::read_bit_stream},
    {"BitStreamV1WithoutCrc", ".woz",
     [](const Bytes& l, SectorId) {
         return with_bit_stream(l, 1, [](BitStreamOptions& o) { o.store_crc = false; });
     },
     test_support::read_bit_stream},
    {"BitStreamV1WrappedWithMeta", ".woz",
     [](const Bytes& l, SectorId first) {
         return with_bit_stream(l, 1, [first](BitStreamOptions& o) {
             o.wrapped = {first};
             o.meta = "title\tSynthetic disk\nside\tDisk 1, Side A\n";
         });
     },
     test_support::read_bit_stream},
    {"BitStreamV1TwoRecordsForATrack", ".woz",
     [](const Bytes& l, SectorId first) {
         return with_bit_stream(
             l, 1, [first](BitStreamOptions& o) { o.second_record_track = first.track; });
     },
     test_support::read_bit_stream},
    {"BitStreamV2", ".woz",
     [](const Bytes& l, SectorId) { return with_bit_stream(l, 2, [](BitStreamOptions&) {}); },
     test_support::read_bit_stream},
    {"BitStreamV2WithoutCrc", ".woz",
     [](const Bytes& l, SectorId) {
         return with_bit_stream(l, 2, [](BitStreamOptions& o) { o.store_crc = false; });
     },
     test_support::read_bit_stream},
    {"BitStreamV2WrappedWithUnusedPairsSet", ".woz",
     [](const Bytes& l, SectorId first) {
         return with_bit_stream(l, 2, [first](BitStreamOptions& o) {
             o.wrapped = {first};
             o.unused_pairs = test_support::UnusedPairs::wrapped;
         });
     },
     test_support::read_bit_stream},
    {"BitStreamV2TwoRecordsForAWrappedTrack", ".woz",
     [](const Bytes& l, SectorId first) {
         return with_bit_stream(l, 2, [first](BitStreamOptions& o) {
             o.wrapped = {first};
             o.second_record_track = first.track;
         });
     },
     test_support::read_bit_stream},
    {"BitStreamV2WithMetaAndWrit", ".woz",
     [](const Bytes& l, SectorId) {
         return with_bit_stream(l, 2, [](BitStreamOptions& o) {
             o.meta = "title\tSynthetic disk\n";
             o.writ = true;
         });
     },
     test_support::read_bit_stream},
    // Flux timings on a track no table needs (34.25) do not matter.
    {"BitStreamV2WithFluxElsewhere", ".woz",
     [](const Bytes& l, SectorId) {
         return with_bit_stream(l, 2, [](BitStreamOptions& o) { o.flux_quarter_track = 137; });
     },
     test_support::read_bit_stream},
};

// Images that hold each case a rule of the track reader decides; zor2remap
// alone runs them, as one tool's disk is enough to show the rule.
const std::vector<FormCase> reader_rule_cases = {
    // Only quarter track 4t names each track's record.
    {"BitStreamV2LoneQuarterTracks", ".woz",
     [](const Bytes& l, SectorId) {
         return with_bit_stream(l, 2, [](BitStreamOptions& o) { o.lone_quarter_tracks = true; });
     },
     test_support::read_bit_stream},
    // Quarter track 4t+1 alone names a second record of the track, which is
    // patched too.
    {"BitStreamV2SecondRecordNamedByTheQuarterTrackAbove", ".woz",
     [](const Bytes& l, SectorId first) {
         return with_bit_stream(l, 2, [first](BitStreamOptions& o) {
             o.second_record_track = first.track;
             o.second_record_after_only = true;
         });
     },
     test_support::read_bit_stream},
    // Address fields of the sector that must not be taken, each with a data
    // field of other content, before the sector's own.
    {"BitStreamV2AddressFieldsWithoutTheirEpilogueOrChecksum", ".woz",
     [](const Bytes& l, SectorId first) {
         return with_bit_stream(l, 2, [first](BitStreamOptions& o) {
             using test_support::AddressFlaw;
             o.decoys = {{first, AddressFlaw::wrong_checksum},
                         {first, AddressFlaw::no_de},
                         {first, AddressFlaw::no_aa}};
         });
     },
     test_support::read_bit_stream},
    // Address prologues that lie across the end of the track, and one that a
    // reader starting at the track's first bit meets out of step.
    {"NibblesAddressPrologueAcrossTheEnd", ".nib",
     [](const Bytes& l, SectorId first) {
         return with_nibbles(l, [first](NibbleOptions& o) {
             o.start = {{first, test_support::StartPoint::in_address_prologue}};
         });
     },
     test_support::read_nibble_image},
    {"BitStreamV2AddressPrologueAcrossTheEnd", ".woz",
     [](const Bytes& l, SectorId first) {
         return with_bit_stream(l, 2, [first](BitStreamOptions& o) {
             o.start = {{first, test_support::StartPoint::in_address_prologue}};
         });
     },
     test_support::read_bit_stream},
    {"BitStreamV1AddressFieldFirstMetOutOfStep", ".woz",
     [](const Bytes& l, SectorId first) {
         return with_bit_stream(l, 1, [first](BitStreamOptions& o) {
             o.start = {{first, test_support::StartPoint::in_sync_before_address}};
         });
     },
     test_support::read_bit_stream},
};

// Failure messages name the cases rather than dump their bytes.
void PrintTo(const Tool& tool, std::ostream* out)
{
    *out << tool.name;
}

void PrintTo(const FormCase& form, std::ostream* out)
{
    *out << form.name;
}

class DiskForms : public cli::CliTest,
                  public ::testing::WithParamInterface<std::tuple<Tool, FormCase>> {
  protected:
    DiskForms() : CliTest(tool().program_variable, tool().built_program) {}

    static const Tool& tool() { return std::get<0>(GetParam()); }
    static const FormCase& form() { return std::get<1>(GetParam()); }
};

// Every image of the tool in the form: the same lines as for a raw image, and
// each output (named like Zor2Prog.NEW.woz) in its input's form.
TEST_P(DiskForms, ArePatchedAndWrittenInTheirOwnForm)
{
    std::vector<std::string> args;
    std::string lines;
    std::vector<FormImage> inputs;
    for (const Disk& disk : tool().disks) {
        const std::string name = std::string(disk.stem) + form().extension;
        inputs.push_back(form().write(disk.before(), disk.first_sector()));
        put_input(name, inputs.back().file);
        args.insert(args.end(), {disk.option, name});
        lines += cli::patched_lines(name, std::string(disk.stem) + ".NEW" + form().extension);
    }
    expect_outcome(run(args), lines + "completed\n", "", 0);
    for (std::size_t i = 0; i < tool().disks.size(); ++i) {
        const Disk& disk = tool().disks[i];
        const std::string output = std::string(disk.stem) + ".NEW" + form().extension;
        SCOPED_TRACE(output);
        const auto written = file(output);
        ASSERT_TRUE(written.has_value()) << output << " was not written";
        expect_patched_in_form(inputs[i], *written, disk.before(), disk.after(), form().read);
    }
    EXPECT_EQ(files().size(), 2 * tool().disks.size());
}

struct ToolAndFormName {
    std::string operator()(const ::testing::TestParamInfo<std::tuple<Tool, FormCase>>& info) const
    {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    }
};

INSTANTIATE_TEST_SUITE_P(Forms, DiskForms,
                         ::testing::Combine(::testing::Values(zor1remap, zor2remap),
                                            ::testing::ValuesIn(form_cases)),
                         ToolAndFormName{});

INSTANTIATE_TEST_SUITE_P(ReaderRules, DiskForms,
                         ::testing::Combine(::testing::Values(zor2remap),
                                            ::testing::ValuesIn(reader_rule_cases)),
                         ToolAndFormName{});

// --- files that cannot be patched -------------------------------------------------

const Disk& program_disk()
{
    return zor2remap.disks.front();
}

Bytes logical_before()
{
    return program_disk().before();
}

// The lines that take the place of "modify image".
std::string damaged(const std::string& name)
{
    return "ERROR: damaged image: " + name + "\n";
}

std::string unsupported(const std::string& name)
{
    return "ERROR: unsupported image format: " + name + "\n";
}

// The lines of a table walk that stopped at a sector it could not read.
std::string unreadable(const std::string& name, int track, int sector)
{
    return "modify image\nERROR: unreadable sector: " + name + ": track=" + std::to_string(track)
           + " sector=" + std::to_string(sector) + "\n";
}

std::string mismatch(const std::string& name, unsigned offset, unsigned value)
{
    char line[128];
    std::snprintf(line, sizeof line, "ERROR: mismatch: %s: offset=%08X value=%02X\n", name.c_str(),
                  offset, value);
    return "modify image\n" + std::string(line);
}

Bytes two_img(const std::function<void(TwoImgOptions&)>& set,
              const std::function<void(Bytes&)>& change = {})
{
    Bytes file = with_two_img(logical_before(), set).file;
    if (change) {
        change(file);
    }
    return file;
}

// A bit-stream image, changed afterwards; its CRC is then stored anew unless
// `keep_crc`, so that only the change itself is wrong.
Bytes bit_stream(int version, const std::function<void(BitStreamOptions&)>& set,
                 const std::function<void(Bytes&)>& change = {}, bool keep_crc = false)
{
    Bytes file = with_bit_stream(logical_before(), version, set).file;
    if (change) {
        change(file);
        if (!keep_crc) {
            test_support::refresh_crc(file);
        }
    }
    return file;
}

// An image in a track form with one copy of a sector damaged.
Bytes damaged_sector(FormImage image, SectorId sector, Damage damage, std::size_t copy = 0)
{
    test_support::damage_sector(image, sector, damage, copy);
    return image.file;
}

// The program disk already patched, kept in order B, and with 5A at offset
// 0x4129 of the file: read in order A, the table's first entry finds 5A; read
// in order B, it finds the 8B it has already written.
Bytes patched_in_order_b()
{
    Bytes file = test_support::to_order_b(program_disk().after());
    file.at(0x4129) = 0x5A;
    return file;
}

struct RefusedFile {
    const char* name;
    std::string file_name;
    std::function<Bytes()> make;
    std::string lines; // between "read original file" and the tool's own line
};

const std::vector<RefusedFile> refused_files = {
    // Headers and chunks that run past the end or contradict themselves.
    {"TwoImgDataPastTheEnd", "Zor2Prog.2mg",
     [] { return two_img([](TwoImgOptions&) {}, [](Bytes& f) { f.pop_back(); }); },
     damaged("Zor2Prog.2mg")},
    {"TwoImgCommentPastTheEnd", "Zor2Prog.2mg",
     [] {
         return two_img([](TwoImgOptions& o) { o.comment = "note"; },
                        [](Bytes& f) { test_support::put_u32(f, 0x24, 5); });
     },
     damaged("Zor2Prog.2mg")},
    {"TwoImgCreatorDataInsideTheData", "Zor2Prog.2mg",
     [] {
         return two_img(
             [](TwoImgOptions& o) {
                 o.creator_data = {1, 2, 3};
             },
             [](Bytes& f) { test_support::put_u32(f, 0x28, 64 + 1000); });
     },
     damaged("Zor2Prog.2mg")},
    {"TwoImgDataOverTheHeader", "Zor2Prog.2mg",
     [] {
         return two_img([](TwoImgOptions&) {},
                        [](Bytes& f) { test_support::put_u32(f, 0x18, 16); });
     },
     damaged("Zor2Prog.2mg")},
    {"BitStreamCutShort", "Zor2Prog.woz",
     [] {
         return bit_stream(
             2, [](BitStreamOptions& o) { o.store_crc = false; },
             [](Bytes& f) { f.resize(f.size() - 1000); });
     },
     damaged("Zor2Prog.woz")},
    {"BitStreamWithAWrongCrc", "Zor2Prog.woz",
     [] {
         return bit_stream(
             2, [](BitStreamOptions&) {}, [](Bytes& f) { f[30] ^= 1; }, true);
     },
     damaged("Zor2Prog.woz")},
    {"BitStreamV1WithAWrongCrc", "Zor2Prog.woz",
     [] {
         return bit_stream(
             1, [](BitStreamOptions&) {}, [](Bytes& f) { f.back() ^= 0x80; }, true);
     },
     damaged("Zor2Prog.woz")},
    {"BitStreamBitCountPastItsBlocks", "Zor2Prog.woz",
     [] {
         return bit_stream(
             2, [](BitStreamOptions&) {},
             [](Bytes& f) { test_support::put_u32(f, 256 + 8 * 4 + 4, 13 * 512 * 8 + 1); });
     },
     damaged("Zor2Prog.woz")},
    {"BitStreamV1BitCountPastItsRecord", "Zor2Prog.woz",
     [] {
         return bit_stream(
             1, [](BitStreamOptions&) {},
             [](Bytes& f) { test_support::put_u16(f, 256 + 6656 * 4 + 6648, 6646 * 8 + 1); });
     },
     damaged("Zor2Prog.woz")},
    {"BitStreamTrackBlocksPastTheEnd", "Zor2Prog.woz",
     [] {
         return bit_stream(
             2, [](BitStreamOptions&) {},
             [](Bytes& f) { test_support::put_u16(f, 256 + 8 * 32 + 2, 200); });
     },
     damaged("Zor2Prog.woz")},
    {"BitStreamEndingInAChunkHeaderWhoseDataIsMissing", "Zor2Prog.woz",
     [] {
         return bit_stream(
             2, [](BitStreamOptions& o) { o.store_crc = false; },
             [](Bytes& f) {
                 const Bytes header{'M', 'E', 'T', 'A', 16, 0, 0, 0};
                 f.insert(f.end(), header.begin(), header.end());
             });
     },
     damaged("Zor2Prog.woz")},
    {"BitStreamV1MapPointsPastTheRecords", "Zor2Prog.woz",
     [] {
         return bit_stream(
             1, [](BitStreamOptions&) {}, [](Bytes& f) { f[88 + 16] = 40; });
     },
     damaged("Zor2Prog.woz")},

    // Well-formed files of a kind that cannot be patched.
    {"BitStreamOfAThreeAndAHalfInchDisk", "Zor2Prog.woz",
     [] { return bit_stream(2, [](BitStreamOptions& o) { o.disk_type = 2; }); },
     unsupported("Zor2Prog.woz")},
    {"TwoImgFormat3", "Zor2Prog.2mg",
     [] {
         return two_img([](TwoImgOptions&) {}, [](Bytes& f) { test_support::put_u32(f, 12, 3); });
     },
     unsupported("Zor2Prog.2mg")},
    {"TwoImgSectorsOfAnotherLength", "Zor2Prog.2mg",
     [] {
         return two_img([](TwoImgOptions&) {},
                        [](Bytes& f) {
                            f.resize(64 + 143104);
                            test_support::put_u32(f, 0x1C, 143104);
                        });
     },
     unsupported("Zor2Prog.2mg")},
    {"TwoImgBlocksOfALargerDisk", "Zor2Prog.2mg",
     [] {
         return two_img([](TwoImgOptions& o) { o.format = 1; },
                        [](Bytes& f) {
                            f.resize(64 + 819200, 0);
                            test_support::put_u32(f, 0x14, 1600);
                            test_support::put_u32(f, 0x1C, 819200);
                        });
     },
     unsupported("Zor2Prog.2mg")},
    {"TwoImgNibblesOfShortTracks", "Zor2Prog.2mg",
     [] {
         return two_img([](TwoImgOptions& o) {
             o.format = 2;
             o.nibbles.track_length = 6384;
         });
     },
     unsupported("Zor2Prog.2mg")},
    {"BitStreamFluxOnANeededTrack", "Zor2Prog.woz",
     [] { return bit_stream(2, [](BitStreamOptions& o) { o.flux_quarter_track = 16; }); },
     unsupported("Zor2Prog.woz")},
    {"BitStreamFluxAQuarterTrackBelow", "Zor2Prog.woz",
     [] { return bit_stream(2, [](BitStreamOptions& o) { o.flux_quarter_track = 15; }); },
     unsupported("Zor2Prog.woz")},
    // Track 32 holds the table's last two entries.
    {"BitStreamFluxAQuarterTrackAboveTheLastTrack", "Zor2Prog.woz",
     [] { return bit_stream(2, [](BitStreamOptions& o) { o.flux_quarter_track = 129; }); },
     unsupported("Zor2Prog.woz")},

    // Sectors that cannot be read, met in table order.
    {"NibblesWithoutTheAddressField", "Zor2Prog.nib",
     [] {
         return damaged_sector(test_support::write_nibble_image(logical_before()), {4, 1},
                               Damage::no_address_field);
     },
     unreadable("Zor2Prog.nib", 4, 1)},
    {"BitStreamWithoutTheTrackInItsMap", "Zor2Prog.woz",
     [] {
         return bit_stream(
             2, [](BitStreamOptions&) {},
             [](Bytes& f) { std::fill_n(f.begin() + 88 + 15, 3, 0xFF); });
     },
     unreadable("Zor2Prog.woz", 4, 1)},
    {"NibblesWithAnInvalidNibble", "Zor2Prog.nib",
     [] {
         return damaged_sector(test_support::write_nibble_image(logical_before()), {5, 2},
                               Damage::invalid_data_nibble);
     },
     unreadable("Zor2Prog.nib", 5, 2)},
    {"BitStreamV1WithAWrongChecksum", "Zor2Prog.woz",
     [] {
         return damaged_sector(with_bit_stream(logical_before(), 1, [](BitStreamOptions&) {}),
                               {32, 13}, Damage::wrong_checksum);
     },
     unreadable("Zor2Prog.woz", 32, 13)},
    {"ShortNibblesWithoutADataPrologue", "Zor2Prog.nb2",
     [] {
         return damaged_sector(
             with_nibbles(logical_before(), [](NibbleOptions& o) { o.track_length = 6384; }),
             {4, 6}, Damage::no_data_prologue);
     },
     unreadable("Zor2Prog.nb2", 4, 6)},
    {"WrappedBitStreamWithoutADataEpilogue", "Zor2Prog.woz",
     [] {
         return damaged_sector(with_bit_stream(logical_before(), 2,
                                               [](BitStreamOptions& o) {
                                                   o.wrapped = {{4, 1}};
                                               }),
                               {4, 1}, Damage::no_data_epilogue);
     },
     unreadable("Zor2Prog.woz", 4, 1)},
    {"BitStreamWithANibbleOneBitLate", "Zor2Prog.woz",
     [] { return bit_stream(2, [](BitStreamOptions& o) {
              o.loose_nibbles = {{{4, 6}, 200}};
          }); },
     unreadable("Zor2Prog.woz", 4, 6)},
    {"NibblesRepeatingASectorThatDiffers", "Zor2Prog.nib",
     [] {
         return damaged_sector(with_nibbles(logical_before(),
                                            [](NibbleOptions& o) {
                                                o.layout = test_support::compact_layout;
                                                o.repeated_sector = 1;
                                            }),
                               {4, 1}, Damage::other_content, 1);
     },
     unreadable("Zor2Prog.nib", 4, 1)},
    {"BitStreamRecordsOfATrackThatDiffer", "Zor2Prog.woz",
     [] {
         return damaged_sector(
             with_bit_stream(logical_before(), 2,
                             [](BitStreamOptions& o) { o.second_record_track = 4; }),
             {4, 1}, Damage::other_content, 1);
     },
     unreadable("Zor2Prog.woz", 4, 1)},
    {"TwoImgNibblesWithAWrongChecksum", "Zor2Prog.2mg",
     [] {
         return damaged_sector(
             with_two_img(logical_before(), [](TwoImgOptions& o) { o.format = 2; }), {32, 13},
             Damage::wrong_checksum);
     },
     unreadable("Zor2Prog.2mg", 32, 13)},

    // Bytes that differ from the table, in the logical image.
    {"MismatchBeforeAnUnreadableSector", "Zor2Prog.nib",
     [] {
         Bytes logical = logical_before();
         logical.at(0x4129) = 0x00;
         return damaged_sector(test_support::write_nibble_image(logical), {32, 13},
                               Damage::invalid_data_nibble);
     },
     mismatch("Zor2Prog.nib", 0x4129, 0x00)},
    {"NibblesAlreadyPatched", "Zor2Prog.nib",
     [] { return test_support::write_nibble_image(program_disk().after()).file; },
     mismatch("Zor2Prog.nib", 0x4129, 0x8B)},
    {"BitStreamWithTheFifthByteChanged", "Zor2Prog.woz",
     [] {
         Bytes logical = logical_before();
         logical.at(0x5285) = 0x00;
         return with_bit_stream(logical, 1, [](BitStreamOptions&) {}).file;
     },
     mismatch("Zor2Prog.woz", 0x5285, 0x00)},
    // The sector of the first entry has an address field but no data field:
    // the next sector's data is not taken for it.
    {"NibblesSectorWithoutADataField", "Zor2Prog.nib",
     [] {
         NibbleOptions options;
         options.without_data_field = {program_disk().first_sector()};
         return test_support::write_nibble_image(logical_before(), options).file;
     },
     unreadable("Zor2Prog.nib", 4, 1)},
    {"BitStreamSectorWithoutADataField", "Zor2Prog.woz",
     [] {
         return bit_stream(2, [](BitStreamOptions& o) {
             o.without_data_field = {program_disk().first_sector()};
         });
     },
     unreadable("Zor2Prog.woz", 4, 1)},
    // Matching in neither order: the line of the order tried first.
    {"NeitherOrderNamedDsk", "Zor2Prog.dsk", patched_in_order_b,
     mismatch("Zor2Prog.dsk", 0x4129, 0x5A)},
    {"NeitherOrderNamedPo", "Zor2Prog.po", patched_in_order_b,
     mismatch("Zor2Prog.po", 0x4129, 0x8B)},
    {"NeitherOrderInATwoImgOfFormat1", "Zor2Prog.2mg",
     [] {
         // Sectors as they lie in the file: no reordering by the writer.
         return with_two_img(patched_in_order_b(),
                             [](TwoImgOptions& o) {
                                 o.format = 1;
                                 o.sectors_in_other_order = true;
                             })
             .file;
     },
     mismatch("Zor2Prog.2mg", 0x4129, 0x8B)},
};

void PrintTo(const RefusedFile& refused, std::ostream* out)
{
    *out << refused.name;
}

class Zor2remapRefusesForm : public cli::CliTest,
                             public ::testing::WithParamInterface<RefusedFile> {
  protected:
    Zor2remapRefusesForm() : CliTest("ZOR2REMAP_PROGRAM", ZOR2REMAP_BUILT_PROGRAM) {}
};

// The file's line, the tool's own line, exit status 1, and nothing written.
TEST_P(Zor2remapRefusesForm, WithItsLineAndWritesNothing)
{
    const RefusedFile& refused = GetParam();
    put_input(refused.file_name, refused.make());
    expect_outcome(run({"-d", refused.file_name}),
                   "read original file: " + refused.file_name + "\n" + refused.lines
                       + "ERROR: can't patch: " + refused.file_name + "\n",
                   "", 1);
    EXPECT_EQ(files(), std::vector<std::string>{refused.file_name});
}

INSTANTIATE_TEST_SUITE_P(Forms, Zor2remapRefusesForm, ::testing::ValuesIn(refused_files),
                         CaseName{});

// --- what only the needed sectors decide ------------------------------------------

class Zor2remapForms : public cli::CliTest {
  protected:
    Zor2remapForms() : CliTest("ZOR2REMAP_PROGRAM", ZOR2REMAP_BUILT_PROGRAM) {}
};

// A damaged sector that no entry needs is neither read nor changed.
TEST_F(Zor2remapForms, DamagedSectorThatNoEntryNeedsIsLeftAsItWas)
{
    FormImage input = test_support::write_nibble_image(logical_before());
    test_support::damage_sector(input, {4, 0}, Damage::invalid_data_nibble);
    put_input("Zor2Prog.nib", input.file);
    expect_outcome(run({"-d", "Zor2Prog.nib"}),
                   cli::patched_lines("Zor2Prog.nib", "Zor2Prog.NEW.nib") + "completed\n", "", 0);
    const auto written = file("Zor2Prog.NEW.nib");
    ASSERT_TRUE(written.has_value());
    const ReadBack got = test_support::read_nibble_image(*written);
    EXPECT_FALSE(got.is_readable({4, 0}));
    Bytes expected = program_disk().after();
    std::fill_n(expected.begin() + 0x4000, 256, 0); // what the reader gives for it
    EXPECT_TRUE(got.image == expected) << differences(expected, got.image);
    const Bytes mask = test_support::data_mask(
        input, test_support::changed_sectors(logical_before(), program_disk().after()));
    EXPECT_EQ(test_support::offsets_changed_outside(input.file, *written, mask),
              std::vector<std::size_t>{});
}

// An image in order B named .dsk, whose bytes at the file offsets of the
// table's first two entries hold what those entries expect: read in order A,
// the walk matches twice and then fails. The bytes it changed are put back
// before order B is tried, so that only the table's bytes change.
TEST_F(Zor2remapForms, FirstOrderTriedPartWayLeavesNoTrace)
{
    const auto& entries = program_disk().bytes;
    Bytes input = test_support::to_order_b(logical_before());
    Bytes expected = test_support::to_order_b(program_disk().after());
    for (std::size_t i = 0; i < 2; ++i) {
        input.at(entries[i].offset) = entries[i].before;
        expected.at(entries[i].offset) = entries[i].before;
    }
    ASSERT_NE(input.at(entries[2].offset), entries[2].before);
    put_input("Zor2Prog.dsk", input);
    expect_outcome(run({"-d", "Zor2Prog.dsk"}),
                   cli::patched_lines("Zor2Prog.dsk", "Zor2Prog.NEW.dsk") + "completed\n", "", 0);
    expect_file("Zor2Prog.NEW.dsk", expected);
}

} // namespace
