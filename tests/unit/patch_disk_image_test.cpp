/*
 * Runs patch_disk_image end to end on images in the test's working directory, checking the exact
 * lines it prints and the files it leaves. A run prints "read original file", checks the image's
 * size, prints "modify image" and applies the table, then prints "write modified file" with a name
 * made from the input's base name, prog.dsk becoming prog.NEW.dsk in the working directory rather
 * than beside the input. In each failure case here, no output file is left. table_verifies and
 * patch_image_in_memory, the in-memory steps, are tested without files.
 */
#include "failing_allocation.hpp"
#include "patcher/image_patcher.hpp"
#include "unit_fixture.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using test_support::Bytes;

// A negative offset ends a table; this is the end entry each table here closes with.
constexpr PatchEntry end_entry{-1, 0x00, 0x00};

class PatchDiskImage : public InWorkingDirectory {
  protected:
    // Only table.data(), a bare pointer, is handed over, so each table passed here must close with
    // end_entry.
    int patch(const char* path, const std::vector<PatchEntry>& table)
    {
        start_capture();
        const int result = patch_disk_image(path, table.data());
        printed = captured();
        return result;
    }

    std::string printed;
};

// All three lines of a run that reaches the write without being asked anything.
const std::string successful_run = "read original file: prog.dsk\n"
                                   "modify image\n"
                                   "write modified file: prog.NEW.dsk\n";

TEST_F(PatchDiskImage, AppliesEachEntryAndPrintsThreeLines)
{
    Bytes image = test_support::filler_image();
    image[0] = 0xAA;
    // 0x22FFF is the last byte of the image: the size lines further down show image_size to be
    // 143360, which is 0x23000. The entries come in descending offset order and both still apply.
    image[0x22FFF] = 0x00;
    test_support::write_file("prog.dsk", image);
    EXPECT_EQ(patch("prog.dsk", {{0x22FFF, 0x00, 0xFF}, {0, 0xAA, 0x55}, end_entry}), 0);
    EXPECT_EQ(printed, successful_run);
    Bytes expected = image;
    expected[0] = 0x55;
    expected[0x22FFF] = 0xFF;
    EXPECT_EQ(test_support::read_file("prog.NEW.dsk"), expected);
}

TEST_F(PatchDiskImage, TableOfOnlyTheEndEntryCopiesTheImage)
{
    const Bytes image = test_support::filler_image();
    test_support::write_file("prog.dsk", image);
    EXPECT_EQ(patch("prog.dsk", {end_entry}), 0);
    EXPECT_EQ(printed, successful_run);
    EXPECT_EQ(test_support::read_file("prog.NEW.dsk"), image);
}

TEST_F(PatchDiskImage, MismatchAtTheFifthEntryWritesNothing)
{
    Bytes image = test_support::filler_image();
    const std::vector<PatchEntry> table = {{1, 0x01, 0x02}, {2, 0x01, 0x02},       {3, 0x01, 0x02},
                                           {4, 0x01, 0x02}, {0x1ABCD, 0x01, 0x02}, {6, 0x01, 0x02},
                                           end_entry};
    // Every entry but the fifth finds its old byte, so the run gets through four entries before
    // the mismatch at 0x1ABCD.
    for (const std::size_t offset : {1u, 2u, 3u, 4u, 6u}) {
        image[offset] = 0x01;
    }
    image[0x1ABCD] = 0xC3;
    test_support::write_file("prog.dsk", image);
    EXPECT_EQ(patch("prog.dsk", table), -1);
    // The mismatch line gives the offset as eight hex digits and the byte found there.
    EXPECT_EQ(printed, "read original file: prog.dsk\nmodify image\n"
                       "ERROR: mismatch: prog.dsk: offset=0001ABCD value=C3\n");
    // Although four entries were already applied in memory, no output file is made.
    EXPECT_EQ(test_support::list_tree(dir()), std::vector<std::string>{"prog.dsk"});
}

TEST_F(PatchDiskImage, ImageElsewhereIsWrittenToTheWorkingDirectory)
{
    std::filesystem::create_directories("images");
    const Bytes image = test_support::filler_image();
    test_support::write_file("images/prog.dsk", image);
    EXPECT_EQ(patch("images/prog.dsk", {end_entry}), 0);
    // The read line keeps the path as given; the output name drops the folder.
    EXPECT_EQ(printed, "read original file: images/prog.dsk\nmodify image\n"
                       "write modified file: prog.NEW.dsk\n");
    EXPECT_EQ(test_support::list_tree(dir()),
              (std::vector<std::string>{"images/", "images/prog.dsk", "prog.NEW.dsk"}));
}

TEST_F(PatchDiskImage, ExistingOutputIsReplacedOnlyAfterYes)
{
    const Bytes image = test_support::filler_image();
    test_support::write_file("prog.dsk", image);
    test_support::write_file("prog.NEW.dsk", std::string("keep"));
    // Both answers print the same text: the three run lines, then the notice naming the existing
    // file and the prompt.
    const std::string asked = successful_run
                              + "already exists 'prog.NEW.dsk'\n"
                                "overwrite ? (Y or N): ";
    feed_input("n\n");
    // Answering n gives -1 and keeps "keep", even though the image was read and patched.
    EXPECT_EQ(patch("prog.dsk", {end_entry}), -1);
    EXPECT_EQ(printed, asked);
    EXPECT_EQ(test_support::read_file("prog.NEW.dsk"), (Bytes{'k', 'e', 'e', 'p'}));

    feed_input("y\n");
    // The whole run repeats, prints the same question, and this time y lets the copy replace the
    // file.
    EXPECT_EQ(patch("prog.dsk", {end_entry}), 0);
    EXPECT_EQ(printed, asked);
    EXPECT_EQ(test_support::read_file("prog.NEW.dsk"), image);
}

// Without memory for the output name the image is read and checked, and then
// nothing is written.
TEST_F(PatchDiskImage, NoMemoryForTheOutputNameWritesNothing)
{
    test_support::write_file("prog.dsk", test_support::filler_image());
    {
        const AllocationFailure second_allocation(2); // the first holds the image
        EXPECT_EQ(patch("prog.dsk", {end_entry}), -1);
    }
    // The memory line comes first, then the line naming the stage that failed.
    EXPECT_EQ(printed, "read original file: prog.dsk\nmodify image\n"
                       "ERROR: memory exhausted!\nERROR: can't make output filename\n");
    EXPECT_EQ(test_support::list_tree(dir()), std::vector<std::string>{"prog.dsk"});
}

TEST_F(PatchDiskImage, NoMemoryForTheImageIsAReadFailure)
{
    test_support::write_file("prog.dsk", test_support::filler_image());
    {
        const AllocationFailure first_allocation(1);
        EXPECT_EQ(patch("prog.dsk", {end_entry}), -1);
    }
    // Failing the first allocation ends the run at reading, before "modify image" is printed.
    EXPECT_EQ(printed, "read original file: prog.dsk\n"
                       "ERROR: memory exhausted!\nERROR: can't read file: prog.dsk\n");
    EXPECT_EQ(test_support::list_tree(dir()), std::vector<std::string>{"prog.dsk"});
}

// A file over the largest input is refused from its length, before any memory
// is taken for it: the first allocation would hold it.
TEST_F(PatchDiskImage, FileOverTheLargestInputIsASizeMismatch)
{
    test_support::write_file("prog.dsk", Bytes{});
    // resize_file sets the length without writing the bytes; the printed size 67108865 shows
    // LARGEST_INPUT_FILE to be 67108864.
    std::filesystem::resize_file("prog.dsk", LARGEST_INPUT_FILE + 1);
    {
        const AllocationFailure first_allocation(1);
        EXPECT_EQ(patch("prog.dsk", {end_entry}), -1);
    }
    EXPECT_EQ(printed, "read original file: prog.dsk\n"
                       "ERROR: file size mismatch: prog.dsk size=67108865\n");
    EXPECT_EQ(test_support::list_tree(dir()), std::vector<std::string>{"prog.dsk"});
}

// Whether a table verifies on an image: told without a line and without a
// byte of the image changed.
TEST(TableVerifies, TellsWithoutWritingOrPrinting)
{
    Bytes image = test_support::filler_image();
    image[0x100] = 0x41;
    const Bytes before = image;
    const std::vector<PatchEntry> fits{{0x100, 0x41, 0x42}, end_entry};
    const std::vector<PatchEntry> differs{{0x100, 0x41, 0x42}, {0x101, 0xEE, 0x00}, end_entry};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(table_verifies("prog.dsk", image, fits.data()));
    EXPECT_FALSE(table_verifies("prog.dsk", image, differs.data()));
    // The same table that verifies above fails on an image one byte short, so the length is
    // checked as well as the bytes.
    EXPECT_FALSE(table_verifies("prog.dsk", {image.data(), image.size() - 1}, fits.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Even the table that verifies leaves byte 0x100 at 0x41.
    EXPECT_EQ(image, before);
}

// The in-memory step prints every line from the size check through the walk.
struct StepCase {
    const char* name;
    std::size_t size;
    std::vector<PatchEntry> table;
    bool patched;
    std::string lines;
};

class PatchImageInMemory : public ::testing::TestWithParam<StepCase> {};

TEST_P(PatchImageInMemory, PrintsTheLinesOfWhatHappened)
{
    const StepCase& c = GetParam();
    // Zeros with 0x41 at byte 0, so a table's first entry, where one is at offset 0, finds its old
    // byte.
    Bytes image(c.size, 0x00);
    image[0] = 0x41;
    testing::internal::CaptureStdout();
    const bool patched = patch_image_in_memory("prog.dsk", image, patch_entries(c.table.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
    EXPECT_EQ(patched, c.patched);
    // Byte 0 is checked only on success, where the entry at 0 turned it into 0x42.
    if (c.patched) {
        EXPECT_EQ(image[0], 0x42);
    }
}

// The mismatch at 0x1ABCD finds the zero filling and prints value=00; offset 0x23000 equals the
// image length, so that entry is outside and the BUG line names its index 1 with all three of its
// fields; the size cases print the length in decimal, 143359, 143361 and 1000, and stop before
// "modify image".
INSTANTIATE_TEST_SUITE_P(
    Lines, PatchImageInMemory,
    ::testing::Values(StepCase{"Patched",
                               test_support::image_size,
                               {{0, 0x41, 0x42}, end_entry},
                               true,
                               "modify image\n"},
                      StepCase{
                          "Mismatch",
                          test_support::image_size,
                          {{0, 0x41, 0x42}, {0x1ABCD, 0x01, 0x02}, end_entry},
                          false,
                          "modify image\nERROR: mismatch: prog.dsk: offset=0001ABCD value=00\n"},
                      StepCase{"EntryOutsideTheImage",
                               test_support::image_size,
                               {{0, 0x41, 0x42}, {0x23000, 0x7F, 0x80}, end_entry},
                               false,
                               "modify image\nBUG: patch_info[1] offset=00023000 old=7F new=80\n"},
                      StepCase{"OneByteShort",
                               test_support::image_size - 1,
                               {end_entry},
                               false,
                               "ERROR: file size mismatch: prog.dsk size=143359\n"},
                      StepCase{"OneByteLong",
                               test_support::image_size + 1,
                               {end_entry},
                               false,
                               "ERROR: file size mismatch: prog.dsk size=143361\n"},
                      StepCase{"SizeInDecimal",
                               1000,
                               {end_entry},
                               false,
                               "ERROR: file size mismatch: prog.dsk size=1000\n"}),
    CaseName{});

} // namespace
