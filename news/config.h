// Where news takes its settings from: the host table and the news keys of NET.INI, the
// NAVO_INSTANCE variable, CONFIG.DAT, and the sub-boards' article limits (SUBS.DAT with
// SUBS.XTR). docs/netini.md describes the keys.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "news/run.h"

// NET.INI lines are read whole: a long line is never split into pieces that would each count
// as a line of their own; a value longer than its capacity is refused instead.
inline constexpr int kMaxDrainWaitMs = 60000;
inline constexpr int kMaxXposts = 99;
inline constexpr int kDefaultXposts = 10;

// NET.INI and CONFIG.DAT in the start directory.
std::string net_ini_path(const NewsRun& run);
std::string config_dat_path(const NewsRun& run);

enum class ConfigResult {
  kRead,
  kUnreadable,  // NET.INI could not be opened (reported)
  kTooLong,     // a value longer than its capacity (reported with " ! "): the run ends, exit 1
};

// Builds run.host_table from the NEWSHOST<d> lines in file order, each with the NEWSNAME<d>
// and NEWSPASS<d> of its digit (the last such line counts). An eleventh NEWSHOST line is
// ignored with a " ! " line naming it.
[[nodiscard]] ConfigResult read_news_hosts(NewsRun& run);

// The settings of NET.INI into run; NEWSNAME and NEWSPASS into run.host_user and
// run.host_password unless the host table is in use.
[[nodiscard]] ConfigResult read_news_settings(NewsRun& run, bool host_table_in_use);

// CONFIG.DAT into run.config, and its data_dir made the data directory of the BBS readers.
// "\n \xFE %s NOT FOUND." when it cannot be opened.
bool read_config_dat(NewsRun& run);

// The most articles a group may bring in one session: sub_max_msgs of the first sub-board whose
// gateway subtype is the group's; 0 for no limit (a "0" UUE group, no SUBS.DAT, no match).
unsigned long group_max_articles(const NewsRun& run, size_t group_index);

// The NET.INI line rules: does line begin with key (any case, over key's length; also the test
// news makes of group-file commands and article header names), and the value after the first
// "=" trimmed (false when there is none).
bool key_matches(std::string_view line, std::string_view key);
bool key_value(std::string_view line, std::string* value);
