// news's run-wide state: filled at start-up and by the server loop, handed to every step.
#pragma once

#include <string>

#include "news/nntp.h"

struct NewsRun {
  // The server being processed.
  std::string host_name;      // NEWSHOST value or argument 2; may carry ":port"
  char host_digit = '\0';     // NUL in single-server mode
  std::string host_user;      // AUTHINFO user; empty when none
  std::string host_password;  // AUTHINFO password; never shown or logged

  // Settings (NET.INI).
  bool moreinfo = true;
  bool quiet = false;

  NntpState nntp;  // connection, pending lines, the last reply and what it set
};
