/*
 * Tests the file helpers in patcher/files.hpp: load_file and its bounded form load_file_up_to,
 * save_file, and make_temporary_name. save_file writes through a temporary file beside the target,
 * named by make_temporary_name, and the size-limit cases show that the target's old content stays
 * when a write fails. Allocation failures are forced with AllocationFailure, whose number picks
 * the allocation to fail, and write failures with a zero RLIMIT_FSIZE. Each call runs between
 * start_capture and captured, so its printed error line is checked word for word.
 */
#include "patcher/files.hpp"
#include "unit_fixture.hpp"

#include "case_name.hpp"
#include "failing_allocation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using test_support::Bytes;

class LoadFile : public InWorkingDirectory {
  protected:
    int load(const char* path)
    {
        start_capture();
        const int result = load_file(path, buffer, length);
        printed = captured();
        return result;
    }

    // As in the other LoadFile fixture, a non-null buffer and length 99 are planted so a reset to
    // null and 0 can be seen.
    std::unique_ptr<unsigned char[]> buffer{new unsigned char[1]};
    std::size_t length = 99;
    std::string printed;
};

TEST_F(LoadFile, ReadsAWholeImage)
{
    const Bytes image = test_support::filler_image();
    test_support::write_file("image.dsk", image);
    EXPECT_EQ(load("image.dsk"), 0);
    EXPECT_EQ(printed, "");
    ASSERT_EQ(length, test_support::image_size);
    EXPECT_EQ(Bytes(buffer.get(), buffer.get() + length), image);
}

TEST_F(LoadFile, MissingFileLeavesNoBuffer)
{
    EXPECT_EQ(load("missing.dsk"), -1);
    EXPECT_EQ(printed, "ERROR: open error: missing.dsk\n");
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(LoadFile, EmptyFileIsAReadErrorWithAnEmptyBufferHandedOver)
{
    test_support::write_file("empty.dsk", Bytes{});
    EXPECT_EQ(load("empty.dsk"), -1);
    EXPECT_EQ(printed, "ERROR: read error: empty.dsk\n");
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(LoadFile, DeviceWithoutEndIsAReadError)
{
    EXPECT_EQ(load("/dev/null"), -1);
    EXPECT_EQ(printed, "ERROR: read error: /dev/null\n");
    EXPECT_EQ(length, 0u);
}

// A file longer than the bound is measured and refused before any memory is
// taken for it (a failing allocation would print its line); one at the bound
// is read.
TEST_F(LoadFile, FileOverTheBoundIsMeasuredAndNotRead)
{
    // 1001 bytes against a bound of 1000, one byte over.
    test_support::write_file("long.dsk", Bytes(1001, 0x5A));
    std::uint64_t measured = 0;
    start_capture();
    int result = 0;
    {
        const AllocationFailure first_allocation(1);
        // The file's length is written to measured even when the file is refused, so a caller can
        // report it.
        result = load_file_up_to("long.dsk", 1000, buffer, measured);
    }
    printed = captured();
    EXPECT_EQ(result, LOAD_TOO_LARGE);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(measured, 1001u);
    // A bound equal to the length, 1001, is accepted: the bound is inclusive.
    EXPECT_EQ(load_file_up_to("long.dsk", 1001, buffer, measured), 0);
    EXPECT_EQ(measured, 1001u);
    EXPECT_EQ(Bytes(buffer.get(), buffer.get() + 1001), Bytes(1001, 0x5A));
}

TEST_F(LoadFile, OpenErrorComesBeforeTheBound)
{
    std::uint64_t measured = 0;
    start_capture();
    // A bound of 0 would refuse any file, yet the missing file gets the open error, so the open
    // comes before the length check.
    EXPECT_EQ(load_file_up_to("missing.dsk", 0, buffer, measured), -1);
    EXPECT_EQ(captured(), "ERROR: open error: missing.dsk\n");
}

class SaveFile : public InWorkingDirectory {
  protected:
    int save(const char* path, const Bytes& data)
    {
        start_capture();
        const int result = save_file(path, data.data(), data.size());
        printed = captured();
        return result;
    }

    std::string printed;
};

TEST_F(SaveFile, ReplacesTheWholeContent)
{
    // The old content is far longer than the new, so a leftover tail would show.
    test_support::write_file("out.dsk", test_support::filler_image(200000));
    const Bytes data = {1, 2, 3, 0, 5};
    EXPECT_EQ(save("out.dsk", data), 0);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(test_support::read_file("out.dsk"), data);
}

TEST_F(SaveFile, NothingToWriteMakesAnEmptyFile)
{
    EXPECT_EQ(save("empty.dsk", Bytes{}), 0);
    EXPECT_EQ(test_support::read_file("empty.dsk"), Bytes{});
}

TEST_F(SaveFile, MissingDirectoryIsAnOpenError)
{
    EXPECT_EQ(save("no/such/dir.dsk", Bytes{1}), -1);
    EXPECT_EQ(printed, "ERROR: open error: no/such/dir.dsk\n");
    EXPECT_EQ(test_support::list_tree(dir()), std::vector<std::string>{});
}

// Whatever bears the name is replaced, never written through: the device
// behind a link here takes no byte, and the link gives way to the file.
TEST_F(SaveFile, ReplacesALinkWithoutWritingThroughIt)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "this system has no /dev/full";
    }
    std::filesystem::create_symlink("/dev/full", "full.dsk");
    const Bytes data = test_support::filler_image();
    // Saving to the link to /dev/full succeeds because the link is replaced rather than written
    // through.
    EXPECT_EQ(save("full.dsk", data), 0);
    EXPECT_EQ(printed, "");
    // symlink_status does not follow a link, so it sees that the name itself is now a regular
    // file.
    EXPECT_EQ(std::filesystem::symlink_status("full.dsk").type(),
              std::filesystem::file_type::regular);
    EXPECT_EQ(test_support::read_file("full.dsk"), data);
}

TEST_F(SaveFile, FolderIsAnOpenErrorBeforeAnythingIsWritten)
{
    std::filesystem::create_directory("out.dsk");
    EXPECT_EQ(save("out.dsk", Bytes{1}), -1);
    EXPECT_EQ(printed, "ERROR: open error: out.dsk\n");
    // The folder is untouched; list_tree marks folders with a trailing slash.
    EXPECT_EQ(test_support::list_tree(dir()), std::vector<std::string>{"out.dsk/"});
}

// Names of the temporary file that are taken, even by a link that leads
// nowhere, are left as they are and the next number is tried.
TEST_F(SaveFile, PassesOverTakenTemporaryNames)
{
    // ".out.dsk.tmp" is the temporary name for number 0 and ".out.dsk.1.tmp" for number 1, so the
    // save has to go on to a later number; the dangling link counts as taken though no file lies
    // behind it.
    test_support::write_file(".out.dsk.tmp", Bytes{'m', 'i', 'n', 'e'});
    std::filesystem::create_symlink("missing.dsk", ".out.dsk.1.tmp");
    const Bytes data = {1, 2, 3};
    EXPECT_EQ(save("out.dsk", data), 0);
    EXPECT_EQ(test_support::read_file("out.dsk"), data);
    EXPECT_EQ(test_support::read_file(".out.dsk.tmp"), (Bytes{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(std::filesystem::read_symlink(".out.dsk.1.tmp"), "missing.dsk");
    // No further temporary name is left over: the one the save used is gone, and only out.dsk
    // holds the new data.
    EXPECT_EQ(test_support::list_tree(dir()),
              (std::vector<std::string>{".out.dsk.1.tmp", ".out.dsk.tmp", "out.dsk"}));
}

TEST_F(SaveFile, NoMemoryForTheTemporaryNameIsAnOpenError)
{
    {
        // With the first allocation failing, save_file reports an open error and creates no file
        // at all.
        const AllocationFailure first_allocation(1);
        EXPECT_EQ(save("out.dsk", Bytes{1}), -1);
    }
    EXPECT_EQ(printed, "ERROR: open error: out.dsk\n");
    EXPECT_EQ(test_support::list_tree(dir()), std::vector<std::string>{});
}

struct SizeLimitCase {
    const char* name;
    std::size_t length;
};

class SaveFileBeyondTheSizeLimit : public SaveFile,
                                   public ::testing::WithParamInterface<SizeLimitCase> {};

// Data that fits in the stream's buffer fails only when it is flushed, data
// larger than that already in the write; both are write errors, after which
// the temporary file is gone and the old file stays as it was.
TEST_P(SaveFileBeyondTheSizeLimit, IsAWriteErrorThatKeepsTheOldFile)
{
    test_support::write_file("out.dsk", Bytes{'o', 'l', 'd'});
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Only the soft limit is lowered to 0; the hard limit stays as it was, so the old soft limit
    // can be set back.
    rlimit no_bytes = before;
    no_bytes.rlim_cur = 0;
    const Bytes data = test_support::filler_image(GetParam().length);
    // The captured lines go to a file too, so they are read once the limit
    // is lifted again.
    start_capture();
    // The limit is set after capture starts and lifted right after the call, so only save_file
    // runs under it.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &no_bytes), 0);
    const int result = save_file("out.dsk", data.data(), data.size());
    // Restoring is asserted, since a process left at a zero limit could grow no file in any later
    // test.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    printed = captured();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(printed, "ERROR: write error: out.dsk\n");
    EXPECT_EQ(test_support::read_file("out.dsk"), (Bytes{'o', 'l', 'd'}));
    // The failed save left no temporary file beside the untouched target.
    EXPECT_EQ(test_support::list_tree(dir()), std::vector<std::string>{"out.dsk"});
}

INSTANTIATE_TEST_SUITE_P(Payloads, SaveFileBeyondTheSizeLimit,
                         ::testing::Values(SizeLimitCase{"SmallerThanTheBuffer", 5},
                                           SizeLimitCase{"WholeImage", test_support::image_size}),
                         CaseName{});

struct TemporaryNameCase {
    const char* name;
    std::string path;
    unsigned number;
    std::string temporary;
};

class TemporaryName : public ::testing::TestWithParam<TemporaryNameCase> {};

TEST_P(TemporaryName, LiesBesideTheFileAndFitsAFileSystem)
{
    const TemporaryNameCase& c = GetParam();
    // The returned array owns the characters and is checked for null before it is read.
    const std::unique_ptr<char[]> temporary = make_temporary_name(c.path.c_str(), c.number);
    ASSERT_NE(temporary, nullptr);
    // A name of 246 x plus ".dsk" is 250 bytes, and "." before and ".tmp" after make 255. With 247
    // x and ".NEW.dsk" the name is 255 bytes, so it is cut to 250 (".NE" left); with number 12,
    // ".12" takes three bytes of the room and the cut falls at 247. Only the part after the last
    // '/' or '\\' counts toward the 255, and a cut that would split the two-byte character falls
    // before it, at 249 bytes.
    EXPECT_EQ(std::string(temporary.get()), c.temporary);
}

// A file name may have 255 bytes; "\xC3\xA9" is one character of two bytes.
INSTANTIATE_TEST_SUITE_P(
    Names, TemporaryName,
    ::testing::Values(
        TemporaryNameCase{"Plain", "out.dsk", 0, ".out.dsk.tmp"},
        TemporaryNameCase{"Numbered", "out.dsk", 12, ".out.dsk.12.tmp"},
        TemporaryNameCase{"InAFolder", "dir/sub/out.dsk", 0, "dir/sub/.out.dsk.tmp"},
        TemporaryNameCase{"AfterTheLastSeparator", "a\\b/c.dsk", 1, "a\\b/.c.dsk.1.tmp"},
        TemporaryNameCase{"BackslashLast", "a/b\\c.dsk", 0, "a/b\\.c.dsk.tmp"},
        TemporaryNameCase{"JustFits", std::string(246, 'x') + ".dsk", 0,
                          "." + std::string(246, 'x') + ".dsk.tmp"},
        TemporaryNameCase{"LongestNameCutShort", std::string(247, 'x') + ".NEW.dsk", 0,
                          "." + std::string(247, 'x') + ".NE.tmp"},
        TemporaryNameCase{"NumberTakesItsRoom", std::string(247, 'x') + ".NEW.dsk", 12,
                          "." + std::string(247, 'x') + ".12.tmp"},
        TemporaryNameCase{"CutBeforeACharacter", "d/" + std::string(249, 'x') + "\xC3\xA9.NEW", 0,
                          "d/." + std::string(249, 'x') + ".tmp"}),
    CaseName{});

} // namespace
