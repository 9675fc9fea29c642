#pragma once

// The console: the yes/no question and the session that a program's lines
// are printed in.

// Prints "<question> (Y or N): ", flushes standard output and reads single
// characters until one is Y, y, N or n; nothing after it is read. Returns 1
// for yes and 0 for no; end of input or a read error also answers no.
int ask_yes_no(const char* question);

// Sets the console up for the program's lines for as long as it lives and
// puts it back as it was afterwards, also when an interrupt ends the process.
// One lives for the whole run of a program. As it ends, in a console window
// of the program's own on Windows (a double-click in Explorer), it asks for
// Enter before the window closes.
class ConsoleSession {
  public:
    ConsoleSession();
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;
};
