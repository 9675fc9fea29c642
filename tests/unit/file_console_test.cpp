/*
 * Exercises load_file, save_file and ask_yes_no from patcher/file_console.hpp in fixtures whose
 * working directory holds the files each test makes. Every call is bracketed by start_capture and
 * captured, so the exact console text it printed can be compared along with its 0 or -1 result.
 * Failures are told apart by the word in the printed line: open, read or write. The question tests
 * first feed standard input, then read back whatever ask_yes_no left unread.
 */
#include "patcher/file_console.hpp"
#include "unit_fixture.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using test_support::Bytes;

class LoadFile : public InWorkingDirectory {
  protected:
    // Capture starts just before the call and is read just after it, so printed holds only what
    // load_file wrote.
    int load(const char* path)
    {
        start_capture();
        const int result = load_file(path, buffer, length);
        printed = captured();
        return result;
    }

    // A non-null one-byte buffer and a length of 99 are planted so each test sees load_file
    // overwrite both: a missing file must come back as a null buffer and length 0, not as these.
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
    // ASSERT ends the test on a wrong length, so the byte comparison below never spans past what
    // was loaded.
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
    // The open succeeds here, so a buffer is handed back, but reading zero bytes is still reported
    // as a read error with length 0.
    test_support::write_file("empty.dsk", Bytes{});
    EXPECT_EQ(load("empty.dsk"), -1);
    EXPECT_EQ(printed, "ERROR: read error: empty.dsk\n");
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(LoadFile, DeviceWithoutEndIsAReadError)
{
    // /dev/null opens and yields no byte, so it takes the same read-error path as the empty file.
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
    // The 200000 old bytes outnumber the five written; finding only the five shows the file is cut
    // to the new length, not overwritten in place.
    test_support::write_file("out.dsk", test_support::filler_image(200000));
    // The zero in the middle shows the data is written by its length, not up to a zero byte.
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
    // A failed open leaves no trace in the directory, not even the first folder of the path.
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
    // save_file writes through this link, so the bytes reach /dev/full and the link is still there
    // afterwards.
    std::filesystem::create_symlink("/dev/full", "full.dsk");
    EXPECT_EQ(save("full.dsk", test_support::filler_image(GetParam().length)), -1);
    EXPECT_EQ(printed, "ERROR: write error: full.dsk\n");
    EXPECT_TRUE(std::filesystem::is_symlink("full.dsk"));
}

INSTANTIATE_TEST_SUITE_P(Payloads, SaveFileToFullDevice,
                         ::testing::Values(FullDeviceCase{"SmallerThanTheBuffer", 5},
                                           FullDeviceCase{"WholeImage", test_support::image_size}),
                         CaseName{});

struct AnswerCase {
    const char* name;
    std::string typed;
    int answer;
    std::string left; // what stays in standard input for the next reader
};

class AskYesNo : public InWorkingDirectory, public ::testing::WithParamInterface<AnswerCase> {};

// The first Y, y, N or n decides; anything before it is passed over, nothing
// after it is read, and the end of input answers no.
TEST_P(AskYesNo, FirstDecidingCharacterAnswers)
{
    // The typed text becomes standard input for ask_yes_no and for the getchar loop below.
    feed_input(GetParam().typed);
    start_capture();
    EXPECT_EQ(ask_yes_no("overwrite ?"), GetParam().answer);
    // The prompt is the question followed by " (Y or N): " with no line end.
    EXPECT_EQ(captured(), "overwrite ? (Y or N): ");
    std::string rest;
    // Draining the rest of standard input shows how far ask_yes_no read: for "maybe\n" it takes m,
    // a and y, answers 1, and leaves "be\n".
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        rest += static_cast<char>(c);
    }
    EXPECT_EQ(rest, GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Answers, AskYesNo,
                         ::testing::Values(AnswerCase{"UpperY", "Y\n", 1, "\n"},
                                           AnswerCase{"LowerY", "y", 1, ""},
                                           AnswerCase{"UpperN", "N\n", 0, "\n"},
                                           AnswerCase{"LowerN", "n\n", 0, "\n"},
                                           AnswerCase{"YInsideMaybe", "maybe\n", 1, "be\n"},
                                           AnswerCase{"BlanksThenN", "   \n  N\n", 0, "\n"},
                                           AnswerCase{"DigitsAndLettersFirst", "42 ok\nY", 1, ""},
                                           AnswerCase{"TypedAheadLeavesTheRest", "yn\n", 1, "n\n"},
                                           AnswerCase{"OnlyEnterThenEnd", "\n\n\n", 0, ""},
                                           AnswerCase{"EndOfInput", "", 0, ""}),
                         CaseName{});

class AskYesNoTwice : public InWorkingDirectory {};

TEST_F(AskYesNoTwice, TypedAheadAnswerServesTheNextQuestion)
{
    // With "yn\n" the first question consumes only the y, so the n still waiting answers the
    // second; both prompts print back to back with no line end between.
    feed_input("yn\n");
    start_capture();
    EXPECT_EQ(ask_yes_no("first ?"), 1);
    EXPECT_EQ(ask_yes_no("second ?"), 0);
    EXPECT_EQ(captured(), "first ? (Y or N): second ? (Y or N): ");
}

} // namespace
