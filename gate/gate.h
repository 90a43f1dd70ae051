// gate's entry: the command line, start-up (CONFIG.DAT, NAVO_INSTANCE, NET.INI, the run's time
// base), the three phases in their fixed order (export, import, subscription requests) with
// their trace lines, and the guard that reports an invalid memory access with the focus trail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bbsdata_format.h"
#include "gate/netini.h"

inline constexpr char kGateVersion[] = "v5.00 (Build 10)";
inline constexpr size_t kPostmasterAddressCapacity = 200;

// Run-wide state, filled at start-up and handed to every phase.
struct GateRun {
  std::string packet_path;     // net_data + argument 1
  uint16_t own_system = 0;     // argument 3
  std::string pop_name;        // argument 4
  std::string gateway_domain;  // argument 5
  std::string net_name;        // argument 6; kept, read by nothing in gate
  BbsConfig bbs_config;        // CONFIG.DAT's record; a short file leaves the rest empty
  std::string bbs_dir;         // current directory at start, with a trailing separator
  uint16_t instance = 1;       // NAVO_INSTANCE, 1..999
  int64_t run_clock = 0;       // advanced by one for each message composed or imported
  int digest_day = 0;          // day of the year of the local start date

  // Set by parse_net_ini; empty and off until it runs.
  bool digest = false;
  std::string signature_file;
  bool spam_control = false;
  std::string postmaster_address;  // at most kPostmasterAddressCapacity characters
  std::string postmaster_name;
  uint16_t postmaster_user = 1;       // POSTMASTER
  bool user_mail = true;              // USERMAIL
  bool user_numbers = false;          // USERNUM: local addresses "u<n>@pop_domain"
  std::string spam_address;           // SPAMADDRESS (DEFAULT: kDefaultSpamAddress)
  std::string pop_domain;             // POPDOMAIN; empty: no local addresses
  std::string reply_to;               // REPLYTO, inner blanks kept
  std::string default_signature;      // SIGNATURE; signature_file starts as its copy
  int use_handles = 1;                // REALNAME yes gives 0: the naming mode of mail
  std::string suite_domain;           // SUITEDOMAIN, else gateway_domain (see identity.h)
  std::vector<MailList> mail_lists;   // the [MAILLIST] entries, in file order

  // Resolution results that the import and export read right after the call that sets them.
  int found_user = 0;          // find_name: 0, a user number, or 65535 for a list
  std::string target_subtype;  // at most kListSubtypeCapacity characters
};

// The program: the guarded run of gate_run. Exit code 1 for a wrong argument count, a
// net_data and packet name longer than a path, or a missing CONFIG.DAT; 0 after a complete run
// and after the fault report.
int gate_main(int argc, char** argv);

// The run itself, unguarded.
int gate_run(int argc, char** argv);

// Empties the focus trail, installs the fault guard ("EXCEPTION_ACCESS_VIOLATION \n", the
// trail, exit code 0) and runs body.
int run_guarded(int (*body)(int, char**), int argc, char** argv);
