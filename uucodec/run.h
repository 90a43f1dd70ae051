// uucodec's run-wide state: the directories of one job, the BBS configuration and the transfer
// fields read from the message. Filled by the entry (uucodec.cc) and handed to the steps that
// route or file a decoded file (route.h).
#pragma once

#include <cstdint>
#include <string>

#include "common/bbsdata_format.h"

struct UuRun {
  // Every directory ends in a separator. program_dir is the directory part of the first
  // command-line word as given (symlinks are not resolved), or the running executable's
  // directory when the word has none; a relative one is taken against the start directory.
  // input_dir and output_dir are the decode mode's arguments, made absolute against the start
  // directory, so they stay right whatever the current directory is.
  std::string program_dir;
  std::string input_dir;     // holds the message; the decoded temporary file is written here
  std::string output_dir;    // the arrival network's data directory (SPOOL, CHECKNET, FDLFTS.CFG)
  std::string message_name;  // as on the command line, relative to input_dir

  BbsConfig config;          // CONFIG.DAT from program_dir; all empty when it cannot be read
  bool config_read = false;
  // config.data_dir made absolute against program_dir (empty when CONFIG.DAT names none); the
  // entry also sets it as the bbsdata readers' data_dir().
  std::string data_dir;

  // Transfer fields, cleared by the entry before each decode and set by parse_transfer_header.
  std::string transfer_description;
  uint16_t fdl_number = 0;
  std::string origin_system;
};

// The message file's path: input_dir followed by message_name, or message_name alone when the
// driver gave it as an absolute path.
std::string message_path(const UuRun& run);

void clear_transfer_fields(UuRun& run);
