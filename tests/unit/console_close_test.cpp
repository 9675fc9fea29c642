#include "patcher/src/system/console_close.hpp"

#include "case_name.hpp"

#include <gtest/gtest.h>

namespace {

struct CloseCase {
    const char* name;
    int console_process_count; // as GetConsoleProcessList counts, 0 when it fails
    bool input_is_the_console;
    bool waits;
};

class WaitBeforeClosing : public ::testing::TestWithParam<CloseCase> {};

// Only a console window of the program's own, which closes with it, and that
// the program reads from, is held open until Enter.
TEST_P(WaitBeforeClosing, OnlyInAWindowOfItsOwnThatItReads)
{
    EXPECT_EQ(should_wait_before_closing(GetParam().console_process_count,
                                         GetParam().input_is_the_console),
              GetParam().waits);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, WaitBeforeClosing,
    ::testing::Values(
        // Double-clicked in Explorer: Windows opens a console for the program alone.
        CloseCase{"DoubleClicked", 1, true, true},
        // Its own window, with input from a file or a pipe.
        CloseCase{"OwnWindowInputRedirected", 1, false, false},
        // Started from cmd, PowerShell or a batch file, which share the console.
        CloseCase{"FromAShell", 2, true, false},
        CloseCase{"FromAShellInputRedirected", 2, false, false},
        // cmd /c started from PowerShell: three processes share the console.
        CloseCase{"FromAShellOfAShell", 3, true, false},
        // No console, or a count that failed.
        CloseCase{"CountFailed", 0, true, false}, CloseCase{"NoConsole", 0, false, false}),
    CaseName{});

} // namespace
