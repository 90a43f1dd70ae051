// A complete, consistent sample BBS installation on disk, written with the suite's own packers:
// CONFIG.DAT, NET.INI and the data files, net_data with its folders, NEWS.RC, a mailing list
// and a packet for gate. Scenario tests call write_installation(); make-bbs is its command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bbsdata_format.h"
#include "common/packet.h"

struct InstallUser {
  std::string name;  // handle, as the BBS keeps it
  std::string real_name;
  uint8_t status = 0;  // kUserStatusDeleted for a deleted account
};

struct InstallSub {
  std::string name;
  std::string subtype;    // TOVEX subtype in SUBS.XTR: a number or a name; empty: no network
  std::string newsgroup;  // NEWS.RC line for the subtype; empty: none
  uint8_t naming = 0x01;  // low four bits: 0 aliases, 4 forced anonymous, other real names
  uint16_t max_msgs = 500;
};

struct InstallFileDir {
  std::string name;       // description
  std::string file_name;  // base name of the .DIR/.EXT listing
  std::string folder;     // under DIR/bbs/files/
  uint16_t type = 0;
};

struct InstallList {
  std::string name;                  // M<name>.NET in net_data
  std::vector<std::string> members;  // one From text a line
};

struct SampleRecord {
  PacketHeader header;  // body_length is filled in
  PacketBody pieces;    // views: the texts must outlive write_installation; an empty
                        // date_line becomes the ctime form (UTC) of header.timestamp
};

struct InstallationPlan {
  std::string net_dir_name = "net";  // DIR/<this> is net_data
  uint16_t system_number = 1;
  std::string network_name = "TOVEX";
  std::string system_name = "Orvanet Sample BBS";
  std::string system_info = "Springfield, USA";
  std::string news_host = "127.0.0.1";  // NEWSHOST1 in NET.INI
  std::string pop_domain = "sample.example";
  std::string packet_name = "S32767.NET";  // the packet for gate, in net_data
  bool absolute_paths = false;  // CONFIG.DAT, NETWORKS.DAT, DIRS.DAT paths; relative to DIR/bbs
  uint16_t max_dirs = 20;
  std::vector<Archiver> archivers;        // at most 4; empty: ZIP with zip/unzip
  std::vector<InstallUser> users;         // record 1 on; empty: the default users
  std::vector<InstallSub> subs;           // record 0 on; empty: the default sub-boards
  std::vector<InstallFileDir> file_dirs;  // record 0 on (0 is the sysop's); empty: defaults
  std::vector<InstallList> lists;         // empty: the default CHATTER list
  std::vector<SampleRecord> packet;       // empty: default_sample_packet(*this)
  // Lines appended to NET.INI as they are (DOS text: end them with "\r\n"). They follow the
  // [NEWS] section, so keys there count for news and gate alike; a [MAILLIST] header in them
  // starts a new mailing-list table, which drops the sample's vendor-news entry.
  std::string net_ini_extra;
};

// What write_installation made; directories end in "/".
struct Installation {
  std::string root;
  std::string bbs_dir;   // the BBS main directory: CONFIG.DAT, NET.INI
  std::string data_dir;  // USER.LST, SUBS.DAT, ...
  std::string text_dir;
  std::string net_data;
  std::string packet_path;
  std::vector<std::string> written;  // every file and folder made, relative to root, in order
};

// What an InstallationPlan's empty vectors stand for.
std::vector<InstallUser> default_users();
std::vector<InstallSub> default_subs();
std::vector<InstallFileDir> default_file_dirs();
std::vector<InstallList> default_lists();
std::vector<Archiver> default_archivers();
// Mail by name to an Internet address (type 7), a post to the newsgroup sub TEST (type 26) and
// a post to the CHATTER list (type 26), all to system 32767.
std::vector<SampleRecord> default_sample_packet(const InstallationPlan& plan);

// Writes the installation under dir (created when missing). Refuses, writing nothing, when
// dir/bbs or dir/<net_dir_name> already exists. False with *error set on failure.
bool write_installation(std::string_view dir, const InstallationPlan& plan, Installation* out,
                        std::string* error);
