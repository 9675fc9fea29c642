/*
 * Asks yes-or-no questions, and ties the console session to an object: construction prepares the
 * console, destruction waits if needed, then restores it.
 */
#include "patcher/console.hpp"

#include "platform.hpp"

#include <cstdio>

int ask_yes_no(const char* question)
{
    std::printf("%s (Y or N): ", question);
    std::fflush(stdout);
    for (;;) {
        switch (std::getchar()) {
        case 'Y':
        case 'y':
            return 1;
        case 'N':
        case 'n':
        // End of input counts as no.
        case EOF:
            return 0;
        default:
            break;
        }
    }
}

ConsoleSession::ConsoleSession()
{
    open_console_session();
}

ConsoleSession::~ConsoleSession()
{
    wait_before_console_closes();
    close_console_session();
}
