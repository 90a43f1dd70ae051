// Console output and keys. All program output goes to standard output through console_write,
// which flushes at once and tracks the column of what the program itself last wrote.
#pragma once

#include <cstddef>

namespace plat {

// Writes the bytes unchanged to standard output and flushes. A reader that has gone away
// (a closed pipe) loses the text but does not end the program.
void console_write(const char* text, size_t n);
// The cursor column after the program's last console output (0 = first column), or -1 when
// standard output is not a terminal (then no backspace display is drawn).
int console_column();

// Puts a terminal standard input into raw, no-echo mode for the run, restored on every exit
// path: exit, SIGINT, SIGTERM, SIGHUP, SIGQUIT and the fault guard. Does nothing when standard
// input is not a terminal.
void keyboard_start();
void keyboard_stop();
// The next key pressed, or -1 when none is waiting. Keys are read only while keyboard_start
// has the terminal in raw mode: never when stdin is not a terminal or the run is in the
// background.
// Escape sequences (arrow and function keys) are read whole and ignored; Backspace gives 8
// whether the terminal sends 8 or DEL (127).
int key_pressed();

}  // namespace plat
