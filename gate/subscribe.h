// Subscription requests from INBOUND\SUB*.*: members join and leave the gateway's mailing
// lists (M<list>.NET) by mail, and get an answer in MQUEUE.
#pragma once

#include <string>
#include <string_view>

#include "gate/gate.h"

// 0 when the request was handled (main deletes it), 1 when it was refused or could not be
// handled (main keeps a non-empty one as an ordinary inbound message). A request whose list
// file could not be replaced is kept where it is for the next run: 2.
inline constexpr int kRequestHandled = 0;
inline constexpr int kRequestRefused = 1;
inline constexpr int kRequestRetry = 2;
int subscribe(GateRun& run, const std::string& request_path);

// The answers send_note writes.
enum class NoteKind {
  kRemoved = 1,
  kAdded = 2,
  kAlreadyMember = 3,
  kNotMember = 4,
  kNoSuchList = 5,
  kListOfLists = 6,
};

// Writes one answer to the next free MQUEUE\MSG.<n> (from 1), addressed to `address`, whole
// or not at all.
void send_note(const GateRun& run, NoteKind kind, const std::string& address,
               const std::string& list);

// True when a file of this name may be created in net_data.
bool okfn(std::string_view name);
