// The tools' built-in patch tables, compared entry by entry with the bytes
// stated on their own in expected_tables.hpp, and checked for what the image
// patcher takes for granted in every table.

#include "case_name.hpp"
#include "expected_tables.hpp"
#include "zor1remap/patch_tables.hpp"
#include "zor2remap/patch_table.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace {

using test_support::ImageByte;

struct BuiltInTable {
    const char* name;
    std::span<const PatchEntry> table; // with its end entry
    std::span<const ImageByte> expected;
};

class PatchTable : public ::testing::TestWithParam<BuiltInTable> {
  protected:
    // The entries before the end entry.
    static std::span<const PatchEntry> entries()
    {
        const std::span<const PatchEntry> table = GetParam().table;
        return table.first(table.size() - 1);
    }
};

// An entry as one line of text, such as "0x0A104: 37 -> 33", so that a wrong
// entry shows whole.
std::string entry_text(std::int64_t offset, unsigned old_byte, unsigned new_byte)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s0x%05llX: %02X -> %02X", offset < 0 ? "-" : "",
                  static_cast<unsigned long long>(offset < 0 ? -offset : offset), old_byte,
                  new_byte);
    return text;
}

TEST_P(PatchTable, HoldsTheExpectedBytesEntryByEntry)
{
    const std::span<const PatchEntry> built_in = entries();
    const std::span<const ImageByte> expected = GetParam().expected;
    ASSERT_EQ(built_in.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entry_text(built_in[i].offset, built_in[i].old_byte, built_in[i].new_byte),
                  entry_text(static_cast<std::int64_t>(expected[i].offset), expected[i].before,
                             expected[i].after))
            << "entry " << i;
    }
}

TEST_P(PatchTable, EndsWithTheEndEntry)
{
    const PatchEntry& end = GetParam().table.back();
    EXPECT_EQ(end.offset, -1);
    EXPECT_EQ(end.old_byte, 0x00);
    EXPECT_EQ(end.new_byte, 0x00);
}

// So a mismatch is always reported at the lowest offset whose byte differs.
TEST_P(PatchTable, OffsetsAscend)
{
    const std::span<const PatchEntry> built_in = entries();
    for (std::size_t i = 1; i < built_in.size(); ++i) {
        EXPECT_GT(built_in[i].offset, built_in[i - 1].offset) << "entry " << i;
    }
}

TEST_P(PatchTable, OffsetsLieInsideTheImage)
{
    for (const PatchEntry& entry : entries()) {
        EXPECT_GE(entry.offset, 0);
        EXPECT_LT(static_cast<std::size_t>(entry.offset), test_support::image_size);
    }
}

// An entry whose old byte is its new byte changes nothing, and would let an
// image that was patched already pass as one to patch.
TEST_P(PatchTable, EveryEntryChangesItsByte)
{
    for (const PatchEntry& entry : entries()) {
        EXPECT_NE(entry.old_byte, entry.new_byte) << "at offset " << entry.offset;
    }
}

INSTANTIATE_TEST_SUITE_P(
    BuiltIn, PatchTable,
    ::testing::Values(BuiltInTable{"Zor1remapProgramDisk", program_disk_patches,
                                   test_support::zor1remap_program_disk_bytes},
                      BuiltInTable{"Zor1remapPlayerDisk", player_disk_patches,
                                   test_support::zor1remap_player_disk_bytes},
                      BuiltInTable{"Zor2remapProgramDisk", one_disk_patches,
                                   test_support::zor2remap_program_disk_bytes}),
    CaseName{});

} // namespace
