/*
 * Drives walk_patch_table over small zero-filled images and checks both its result and the image
 * it leaves. The walk takes the entries in table order, each checking the current byte at its
 * offset against the old byte and writing the new one; it stops at a negative offset, at an offset
 * outside the image, or at a byte that differs. The result gives which stop it was, the index of
 * the entry it stopped at, and on a mismatch the byte found. undo_patch_walk takes that index to
 * put back the entries applied before it.
 */
#include "patcher/patch_walk.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Image = std::vector<std::uint8_t>;

constexpr PatchEntry end_entry{-1, 0x00, 0x00};

// A small image holding 0x00 everywhere but at the bytes a case sets.
struct ByteValue {
    std::size_t offset;
    std::uint8_t value;
};

// Bytes are set in list order, so a later value for the same offset wins; each offset must lie
// below size.
Image image_with(std::size_t size, const std::vector<ByteValue>& bytes)
{
    Image image(size, 0x00);
    for (const ByteValue& byte : bytes) {
        image[byte.offset] = byte.value;
    }
    return image;
}

struct WalkCase {
    const char* name;
    std::size_t image_size;
    std::vector<ByteValue> before;
    std::vector<PatchEntry> table;
    WalkOutcome outcome;
    // Index of the entry the walk stopped at: the end entry when patched, otherwise the entry that
    // failed.
    int entry;
    // The byte read at a mismatch; 0 for the other outcomes.
    std::uint8_t found;
    std::vector<ByteValue> after; // the image when the walk ends
};

class WalkPatchTable : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkPatchTable, ReportsWhatHappenedAndLeavesTheImageAsExpected)
{
    const WalkCase& c = GetParam();
    Image image = image_with(c.image_size, c.before);
    const WalkResult result = walk_patch_table(image, patch_entries(c.table.data()));
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.entry, c.entry);
    EXPECT_EQ(result.found, c.found);
    EXPECT_EQ(image, image_with(c.image_size, c.after));

    // Undoing the entries applied before the stop gives the image as it was.
    if (c.outcome != WalkOutcome::patched) {
        // A stop at index 4 means entries 0 to 3 were applied, and undo writes their old bytes
        // back.
        undo_patch_walk(image, patch_entries(c.table.data()), result.entry);
        EXPECT_EQ(image, image_with(c.image_size, c.before));
    }
}

// The -7 entry stops the walk at index 0 before the entry at 0 is read, so that table needs no end
// entry. The second entry at offset 10 sees the 0x20 the first wrote, so one expecting 0x10
// mismatches with found 0x20, and undo restores 0x10. Offset 16 in a 16-byte image, 0x7FFFFFFF,
// and offset 0 in an empty image are all outside, while 15 is the last byte inside.
INSTANTIATE_TEST_SUITE_P(
    Tables, WalkPatchTable,
    ::testing::Values(WalkCase{"AppliesEveryEntryInAnyOffsetOrder",
                               16,
                               {{15, 0x00}, {0, 0xAA}},
                               {{15, 0x00, 0xFF}, {0, 0xAA, 0x55}, end_entry},
                               WalkOutcome::patched,
                               2,
                               0,
                               {{15, 0xFF}, {0, 0x55}}},
                      WalkCase{"OnlyTheEndEntryChangesNothing",
                               16,
                               {{3, 0x33}},
                               {end_entry},
                               WalkOutcome::patched,
                               0,
                               0,
                               {{3, 0x33}}},
                      WalkCase{"AnyNegativeOffsetEndsTheTable",
                               16,
                               {{0, 0x12}},
                               {{-7, 0x12, 0x34}, {0, 0x12, 0x34}},
                               WalkOutcome::patched,
                               0,
                               0,
                               {{0, 0x12}}},
                      WalkCase{"SecondEntryForAnOffsetSeesTheFirstOnesNewByte",
                               16,
                               {{10, 0x10}},
                               {{10, 0x10, 0x20}, {10, 0x20, 0x30}, end_entry},
                               WalkOutcome::patched,
                               2,
                               0,
                               {{10, 0x30}}},
                      WalkCase{"SecondEntryExpectingTheOriginalByteMismatches",
                               16,
                               {{10, 0x10}},
                               {{10, 0x10, 0x20}, {10, 0x10, 0x30}, end_entry},
                               WalkOutcome::mismatch,
                               1,
                               0x20,
                               {{10, 0x20}}},
                      WalkCase{"MismatchAtTheFifthEntryKeepsTheFourBeforeIt",
                               16,
                               {{1, 0x01}, {2, 0x01}, {3, 0x01}, {4, 0x01}, {9, 0xC3}, {6, 0x01}},
                               {{1, 0x01, 0x02},
                                {2, 0x01, 0x02},
                                {3, 0x01, 0x02},
                                {4, 0x01, 0x02},
                                {9, 0x01, 0x02},
                                {6, 0x01, 0x02},
                                end_entry},
                               WalkOutcome::mismatch,
                               4,
                               0xC3,
                               {{1, 0x02}, {2, 0x02}, {3, 0x02}, {4, 0x02}, {9, 0xC3}, {6, 0x01}}},
                      WalkCase{"EntryAtTheImagesLengthIsOutsideEvenAfterMatches",
                               16,
                               {{5, 0x11}},
                               {{5, 0x11, 0x22}, {16, 0x7F, 0x80}, end_entry},
                               WalkOutcome::outside_image,
                               1,
                               0,
                               {{5, 0x22}}},
                      WalkCase{"LargestOffsetIsOutside",
                               16,
                               {},
                               {{0x7FFFFFFF, 0x00, 0x0A}, end_entry},
                               WalkOutcome::outside_image,
                               0,
                               0,
                               {}},
                      WalkCase{"LastByteOfTheImageIsInside",
                               16,
                               {{15, 0x01}},
                               {{15, 0x01, 0x02}, end_entry},
                               WalkOutcome::patched,
                               1,
                               0,
                               {{15, 0x02}}},
                      WalkCase{"EmptyImageHasNoInside",
                               0,
                               {},
                               {{0, 0x00, 0x01}, end_entry},
                               WalkOutcome::outside_image,
                               0,
                               0,
                               {}}),
    CaseName{});

} // namespace
