/*
 * Checks how ask_yes_no reads an answer from standard input: the prompt it prints, the value it
 * returns, and how much input it leaves behind. Each case feeds text through the working-directory
 * fixture and captures standard output. It then drains standard input to see what is left. A
 * second test asks twice on one line of typed input.
 */
#include "patcher/console.hpp"
#include "unit_fixture.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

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
    feed_input(GetParam().typed);
    start_capture();
    EXPECT_EQ(ask_yes_no("overwrite ?"), GetParam().answer);
    EXPECT_EQ(captured(), "overwrite ? (Y or N): ");
    // Draining what remains shows where reading stopped: right after the deciding character.
    std::string rest;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        rest += static_cast<char>(c);
    }
    EXPECT_EQ(rest, GetParam().left);
}

// In "maybe\n" the m and a are passed over and the y decides, so "be\n" is left. "42 ok\nY" shows
// that digits and letters other than y and n are skipped as well.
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
    // One line holds both answers: the first call takes only the y, so the second call finds the
    // n.
    feed_input("yn\n");
    start_capture();
    EXPECT_EQ(ask_yes_no("first ?"), 1);
    EXPECT_EQ(ask_yes_no("second ?"), 0);
    EXPECT_EQ(captured(), "first ? (Y or N): second ? (Y or N): ");
}

} // namespace
