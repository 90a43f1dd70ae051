// mailspool: the mail system's delivery agent for the gateway. Reads one message on standard
// input and files it in the spool form under the first free name: INBOUND/SUB<n>.MSG when it
// is addressed to the request address, SPOOL/UNK<n>.MSG otherwise. The file is written whole
// under a temporary name in net_data first, so gate never meets half a message, and the exit
// code tells the mail system whether it may forget the message.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "mail/mail_config.h"
#include "mail/spool_form.h"

// Exit codes as mail systems read a delivery agent's (sysexits).
inline constexpr int kSpoolDelivered = 0;
inline constexpr int kSpoolNotAMessage = 65;  // EX_DATAERR: the mail system returns it
// EX_TEMPFAIL: the mail system keeps the message and tries again. Also for a wrong command
// line, so a mistyped transport defers mail instead of bouncing it.
inline constexpr int kSpoolTempFail = 75;

// Numbers of the spool and request series.
inline constexpr int kFirstSpoolNumber = 1;
inline constexpr int kLastSpoolNumber = 99999;  // "UNK99999.MSG" is still a DOS name

// The recipients (-r) are the envelope's; with none, the To and Cc headers decide.
using SpoolOptions = BridgeArgs;

// True when the message goes to the request address: one of the envelope recipients when the
// mail system named any, else an address of its To or Cc headers.
bool is_request(const SpoolForm& form, const std::vector<std::string>& recipients,
                const MailConfig& config);
// An address is the request address: the whole address compared without regard to case, or
// only its local part when the request address has no "@".
bool names_request(std::string_view address, std::string_view request_address);

// Reads the message from in and files it; the exit code.
int spool_message(const SpoolOptions& options, const MailConfig& config, FILE* in);

int mailspool_main(int argc, char** argv);
