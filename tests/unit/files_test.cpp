#include "patcher/files.hpp"
#include "unit_fixture.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

struct FullDeviceCase {
    const char* name;
    std::size_t length;
};

class SaveFileToFullDevice : public SaveFile,
                             public ::testing::WithParamInterface<FullDeviceCase> {};

// Data that fits in the stream's buffer fails only when it is flushed, data
// larger than that already in the write; both are write errors. The device
// is reached through a link in the test's own directory, which stays.
TEST_P(SaveFileToFullDevice, IsAWriteError)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "this system has no /dev/full";
    }
    std::filesystem::create_symlink("/dev/full", "full.dsk");
    EXPECT_EQ(save("full.dsk", test_support::filler_image(GetParam().length)), -1);
    EXPECT_EQ(printed, "ERROR: write error: full.dsk\n");
    EXPECT_TRUE(std::filesystem::is_symlink("full.dsk"));
}

INSTANTIATE_TEST_SUITE_P(Payloads, SaveFileToFullDevice,
                         ::testing::Values(FullDeviceCase{"SmallerThanTheBuffer", 5},
                                           FullDeviceCase{"WholeImage", test_support::image_size}),
                         CaseName{});

} // namespace
