// The console and NEWS.LOG: every text the operator sees goes through net_print (console),
// net_log (the log in net_data, and the console on request) and backspace_line (wipes a
// progress display). Messages start with "\n" and a marker and end without a line break.
#pragma once

#include <string>
#include <string_view>

// The network data directory, ending in a separator once set; empty until a program sets it.
// net_log reads it afresh on every call.
const std::string& net_data();
void set_net_data(std::string_view dir);

// Formats and writes to standard output, flushed. A null or empty format does nothing.
void net_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The marker byte of a note ("\n \xFE ..."), a small square on the BBS's code page; a problem
// is marked " ! " instead. Format strings spell it out, as the exact texts they are; code that
// puts a line together itself uses the constant.
inline constexpr char kNoteMarker = '\xFE';
// A note that code puts together: "\n", a blank, the marker, a blank and the text.
std::string note_line(std::string_view text);

// What net_log returns: the numbers its callers have always compared with.
inline constexpr int kLogged = 0;
inline constexpr int kNotLogged = 1;

// Appends the formatted text to net_data + "NEWS.LOG" (text mode, opened and closed for each
// message) and, when echo is not 0, shows it afterwards. kLogged, or kNotLogged when the log
// could not be written (the console was told).
int net_log(int echo, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats and writes to standard error, flushed: the few texts that go there instead of the
// console (a file that cannot be written, with the system's reason, as perror puts it).
void net_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Erases what the program has written on the current console line.
void backspace_line();
