// The notes uucodec leaves for the operator: a short message in SMW.DAT and the same text in
// the log, shown on the console, as "\n \xFE <note>".
#pragma once

#include <string>

// printf into a string sized to the text.
std::string note_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Adds the note through ssm (cut to the short message's 80 characters there), then logs it.
void send_note(const std::string& note);
