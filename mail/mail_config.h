// What both mail bridges read: their command line (NET_DATA, then options with a value each)
// and their NET.INI keys, the request address that makes mailspool file a message as a
// subscription request and the sendmail-style command mailsend hands mail to. NET.INI is read
// with the suite's syntax; gate and news pass over both keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct BridgeArgs {
  std::string net_data;                 // ends with a separator
  std::string bbs_dir;                  // -b: where NET.INI lies; empty: the current directory
  std::vector<std::string> recipients;  // -r, each time it is given (mailspool only)
};
// False for a wrong command line: no NET_DATA, an unknown option, or one without its value.
bool parse_bridge_args(int argc, char** argv, bool takes_recipients, BridgeArgs* args);

// MAILREQUEST: an address, or a local part alone (then any domain matches).
inline constexpr char kDefaultRequestAddress[] = "listserv";
// SENDMAIL: split at blanks; reads the message on standard input, recipients from its headers.
inline constexpr char kDefaultSendCommand[] = "sendmail -t -i";

struct MailConfig {
  std::string request_address = kDefaultRequestAddress;
  std::string send_command = kDefaultSendCommand;
};

// Reads "NET.INI" in bbs_dir into *config. Every white-space character of a line is removed
// before it is looked at, except for SENDMAIL, whose value is taken as written and trimmed (a
// command has blanks); the last line of a key counts; lines under [MAILLIST] are gate's list
// entries and set nothing. False when the file cannot be opened (config keeps the defaults).
bool read_mail_config(std::string_view bbs_dir, MailConfig* config);

// A refusal or failure: logged and shown, and shown even when NEWS.LOG cannot be written (a
// wrong NET_DATA), so the mail system or cron passes on why.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// dir and name joined with "/" unless dir already ends in a separator.
std::string path_in(std::string_view dir, std::string_view name);

// The text after a line's first "=", trimmed; empty when there is no "=".
std::string value_after_equals(std::string_view line);
