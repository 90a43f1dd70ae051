// The notes uucodec leaves for the operator: a short message in SMW.DAT and the same text in
// the log, shown on the console, as "\n \xFE <note>".
#pragma once

#include <string>

// Adds the note through ssm (cut to the short message's 80 characters there), then logs it.
void send_note(const std::string& note);
