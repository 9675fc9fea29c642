// The option reader that both tools share, given a made-up set of two image
// options, so that its rules are tried once, apart from either tool's words:
// what it prints on each stream, the status it returns and the names it sets.

#include "patcher/command_line.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The text that the help cases expect on standard output; it equals the usage string handed to
// read_command_line in the test, so help prints it unchanged.
const std::string usage = "usage: made-up [option]\n";

// One run of the reader: the words given, the status it must return, the names it must leave, and
// the exact text on each stream; the name labels the generated test.
struct CommandLine {
    const char* name;
    std::vector<std::string> args; // after the program's own name
    // 0 when every word was accepted; 1 for help and for every error.
    int status;
    // Starts as first.dsk, so an unchanged default shows that no word was taken for it, or that
    // reading stopped first.
    std::string first;  // the first image's name afterwards
    std::string second; // the second image's name afterwards
    // Only help and a missing name write to standard output.
    std::string out;
    // Unknown options and illegal parameters are reported here, one message per run.
    std::string err;
};

class ReadCommandLine : public ::testing::TestWithParam<CommandLine> {};

TEST_P(ReadCommandLine, FollowsTheSharedRules)
{
    const CommandLine& line = GetParam();
    // The defaults that the options overwrite; read_command_line stores through the pointers in
    // options, so these locals hold its result.
    const char* first = "first.dsk";
    const char* second = "second.dsk";
    // Each entry gives a short word, a long word, the variable it sets, and the message printed
    // when the word comes last with no name after it.
    const ImageOption options[] = {
        {"-f", "--first-image", &first, "ERROR: no first image name\n"},
        {"-s", "--second-image", &second, "ERROR: no second image name\n"},
    };
    // The program's own name would be an illegal parameter if it were read.
    std::vector<std::string> words = {"made-up"};
    words.insert(words.end(), line.args.begin(), line.args.end());
    // A C-style argv whose pointers point into words, which lives until the end of the test; the
    // trailing null pointer ends the list as main's argv does.
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // Both streams are captured before the call so that the test sees exactly what is printed on
    // each, including nothing.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // argc counts the program's name, so a run with no arguments passes 1 and reads nothing.
    const int status = read_command_line(static_cast<int>(words.size()), argv.data(), options,
                                         "usage: made-up [option]\n");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(out, line.out);
    EXPECT_EQ(err, line.err);
    EXPECT_EQ(status, line.status);
    EXPECT_EQ(first, line.first);
    EXPECT_EQ(second, line.second);
}

// Runs that return 0: each word is an image option or the name that follows it. An option takes
// the next word whatever it holds, even an option word, a help word or an empty string, and a
// repeated option overwrites the earlier name.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ReadCommandLine,
    ::testing::Values(
        CommandLine{"NoArguments", {}, 0, "first.dsk", "second.dsk", "", ""},
        CommandLine{"ShortWord", {"-f", "a.dsk"}, 0, "a.dsk", "second.dsk", "", ""},
        CommandLine{"LongWord", {"--second-image", "b.dsk"}, 0, "first.dsk", "b.dsk", "", ""},
        CommandLine{"BothInEitherOrder",
                    {"-s", "b.dsk", "--first-image", "a.dsk"},
                    0,
                    "a.dsk",
                    "b.dsk",
                    "",
                    ""},
        CommandLine{"LastOneWins",
                    {"-f", "a.dsk", "--first-image", "c.dsk"},
                    0,
                    "c.dsk",
                    "second.dsk",
                    "",
                    ""},
        // An image option takes the next word whatever it is.
        CommandLine{"OptionWordAsName", {"-f", "-s"}, 0, "-s", "second.dsk", "", ""},
        CommandLine{"HelpWordsAsNames", {"-f", "-?", "-s", "--help"}, 0, "-?", "--help", "", ""},
        CommandLine{"UnknownOptionAsName", {"-f", "-x"}, 0, "-x", "second.dsk", "", ""},
        CommandLine{"EmptyName", {"-f", ""}, 0, "", "second.dsk", "", ""}),
    CaseName{});

// An image option as the last word has no name to take. The run fails with that option's own
// message on standard output, not on standard error. A name set earlier in the same run stays set.
INSTANTIATE_TEST_SUITE_P(MissingName, ReadCommandLine,
                         ::testing::Values(CommandLine{"ShortWordLast",
                                                       {"-f"},
                                                       1,
                                                       "first.dsk",
                                                       "second.dsk",
                                                       "ERROR: no first image name\n",
                                                       ""},
                                           CommandLine{"LongWordLast",
                                                       {"-f", "a.dsk", "--second-image"},
                                                       1,
                                                       "a.dsk",
                                                       "second.dsk",
                                                       "ERROR: no second image name\n",
                                                       ""}),
                         CaseName{});

// A word that is not an option and is not taken by one is an illegal parameter, quoted on standard
// error; an empty argument counts too. In SecondWordAfterAnOption, a.dsk is already stored when
// b.dsk fails.
INSTANTIATE_TEST_SUITE_P(
    IllegalParameter, ReadCommandLine,
    ::testing::Values(CommandLine{"BareName",
                                  {"a.dsk"},
                                  1,
                                  "first.dsk",
                                  "second.dsk",
                                  "",
                                  "ERROR: illegal parameter 'a.dsk'\n"},
                      CommandLine{"EmptyArgument",
                                  {""},
                                  1,
                                  "first.dsk",
                                  "second.dsk",
                                  "",
                                  "ERROR: illegal parameter ''\n"},
                      // An option takes one word; the word after it is examined anew.
                      CommandLine{"SecondWordAfterAnOption",
                                  {"-f", "a.dsk", "b.dsk"},
                                  1,
                                  "a.dsk",
                                  "second.dsk",
                                  "",
                                  "ERROR: illegal parameter 'b.dsk'\n"}),
    CaseName{});

// Option words are whole and case-sensitive: no abbreviation, no form with an
// equals sign, no value joined to the word.
INSTANTIATE_TEST_SUITE_P(
    UnknownOption, ReadCommandLine,
    ::testing::Values(
        CommandLine{
            "LoneDash", {"-"}, 1, "first.dsk", "second.dsk", "", "ERROR: unknown option '-'\n"},
        CommandLine{
            "DoubleDash", {"--"}, 1, "first.dsk", "second.dsk", "", "ERROR: unknown option '--'\n"},
        CommandLine{"UpperCaseWord",
                    {"-F", "a.dsk"},
                    1,
                    "first.dsk",
                    "second.dsk",
                    "",
                    "ERROR: unknown option '-F'\n"},
        CommandLine{"UpperCaseHelp",
                    {"--HELP"},
                    1,
                    "first.dsk",
                    "second.dsk",
                    "",
                    "ERROR: unknown option '--HELP'\n"},
        CommandLine{"AbbreviatedWord",
                    {"--first", "a.dsk"},
                    1,
                    "first.dsk",
                    "second.dsk",
                    "",
                    "ERROR: unknown option '--first'\n"},
        CommandLine{"EqualsForm",
                    {"--first-image=a.dsk"},
                    1,
                    "first.dsk",
                    "second.dsk",
                    "",
                    "ERROR: unknown option '--first-image=a.dsk'\n"},
        CommandLine{"NameJoinedToTheWord",
                    {"-fa.dsk"},
                    1,
                    "first.dsk",
                    "second.dsk",
                    "",
                    "ERROR: unknown option '-fa.dsk'\n"},
        CommandLine{"OtherWord",
                    {"-x", "a.dsk"},
                    1,
                    "first.dsk",
                    "second.dsk",
                    "",
                    "ERROR: unknown option '-x'\n"}),
    CaseName{});

// Both help words print the usage text on standard output and return 1, as an error does, without
// writing to standard error; names read before the help word stay set.
INSTANTIATE_TEST_SUITE_P(
    Help, ReadCommandLine,
    ::testing::Values(
        CommandLine{"ShortWord", {"-?"}, 1, "first.dsk", "second.dsk", usage, ""},
        CommandLine{"LongWord", {"--help"}, 1, "first.dsk", "second.dsk", usage, ""},
        CommandLine{
            "AfterOptions", {"-f", "a.dsk", "--help"}, 1, "a.dsk", "second.dsk", usage, ""}),
    CaseName{});

// The first argument that ends the run is the last one read.
INSTANTIATE_TEST_SUITE_P(
    LaterArgumentsUnread, ReadCommandLine,
    ::testing::Values(
        CommandLine{"HelpBeforeBadArguments",
                    {"--help", "bad", "-x"},
                    1,
                    "first.dsk",
                    "second.dsk",
                    usage,
                    ""},
        CommandLine{"UnknownOptionBeforeHelp",
                    {"-x", "--help"},
                    1,
                    "first.dsk",
                    "second.dsk",
                    "",
                    "ERROR: unknown option '-x'\n"},
        CommandLine{"IllegalParameterBeforeHelp",
                    {"bad", "-?"},
                    1,
                    "first.dsk",
                    "second.dsk",
                    "",
                    "ERROR: illegal parameter 'bad'\n"},
        CommandLine{
            "HelpBeforeAnOption", {"-?", "-f", "a.dsk"}, 1, "first.dsk", "second.dsk", usage, ""},
        CommandLine{"UnknownOptionBeforeAnOption",
                    {"-x", "-s", "b.dsk"},
                    1,
                    "first.dsk",
                    "second.dsk",
                    "",
                    "ERROR: unknown option '-x'\n"}),
    CaseName{});

} // namespace
