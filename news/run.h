// The run state of news: what start-up reads once (arguments, NET.INI, CONFIG.DAT, the
// instance number), the server being worked on, its group list, and the one connection. Filled
// by news_main and the configuration readers, passed down to every later step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bbsdata_format.h"
#include "news/nntp.h"
#include "news/transport.h"

// Capacities of the texts that name a server or log in to it. A longer value is refused, never
// cut: a cut host name or password would name something else.
inline constexpr size_t kServerArgumentCapacity = 71;  // the server given on the command line
inline constexpr size_t kHostNameCapacity = 59;        // NEWSHOST<d>
inline constexpr size_t kHostUserCapacity = 59;        // NEWSNAME, NEWSNAME<d>
inline constexpr size_t kHostPasswordCapacity = 59;    // NEWSPASS, NEWSPASS<d>
inline constexpr size_t kPopNameCapacity = 27;         // POPNAME, FWDNAME
inline constexpr size_t kGatewayDomainCapacity = 47;   // DOMAIN, FWDDOM
inline constexpr size_t kHostTableCapacity = 10;

// One entry of the host table (NEWSHOST<d> with its NEWSNAME<d> and NEWSPASS<d>).
struct NewsHost {
  char host_digit = '\0';
  std::string host_name;
  std::string host_password;
  std::string host_user;
};

// Group-file limits: a line, a group name and a subtype longer than these does not fit an
// entry; such a line is kept in the file as it is and not used.
inline constexpr size_t kGroupLineCapacity = 119;
inline constexpr size_t kGroupNameCapacity = 59;
inline constexpr size_t kGroupSubtypeCapacity = 7;

struct GroupEntry {
  std::string group_name;
  uint32_t message_pointer = 0;
  std::string group_subtype;
};

// A group-file line that no entry can hold, written back unchanged in front of the entry with
// index before_entry (entries.size(): after the last).
struct KeptLine {
  size_t before_entry = 0;
  std::string text;
};

struct GroupList {
  std::vector<GroupEntry> entries;  // in file order; the "newsrc" command is one of them
  std::vector<KeptLine> kept;
};

// Settings from NET.INI; the defaults are the ones in force before it is read.
struct NewsSettings {
  int xposts = 10;
  bool binxpost = false;
  bool newsrc_upd = false;
  bool moreinfo = true;
  bool quiet = false;
  std::string pop_name;
  std::string gateway_domain;
  int drain_wait_ms = kDefaultDrainWaitMs;
  int reply_limit_s = kDefaultReplyLimitS;
  bool keep_rejects = false;  // KEEPREJECTS: a refused article goes to OUTBOUND/REJECTED/
};

struct NewsRun {
  std::string net_data;     // first argument and a separator
  uint16_t local_system = 0;
  std::string start_dir;    // without a trailing separator; NET.INI and CONFIG.DAT lie here
  int64_t start_time = 0;
  bool host_table_mode = false;
  std::vector<NewsHost> host_table;
  int instance = 1;
  NewsSettings settings;
  BbsConfig config;

  // The server being worked on.
  std::string host_name;
  char host_digit = '\0';
  std::string host_user;
  std::string host_password;
  GroupList group_list;

  // The connection and the command layer's state (news/nntp.h).
  NntpState nntp;

  // Records written in this run: the packet timestamps are start_time + this + 1.
  uint32_t records_written = 0;
  // NOSPAM.TXT's patterns that apply, read once per run by the article filter (filter.h).
  bool nospam_loaded = false;
  std::vector<std::string> nospam_patterns;
};
