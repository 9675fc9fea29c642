#pragma once

// Whether a program ends by waiting for Enter. A console window that a
// program has to itself, as Windows opens one for a program double-clicked in
// Explorer, closes as soon as the program ends, before anyone has read its
// lines; a shell or a script that starts a program shares its console with it
// and keeps the window open. So a program waits when its console counts no
// other process and its standard input is that console: redirected input means
// that nobody may be there to press Enter. A count of 0 is a count that failed.
constexpr bool should_wait_before_closing(int console_process_count, bool input_is_the_console)
{
    return console_process_count == 1 && input_is_the_console;
}
