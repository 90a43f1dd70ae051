// The one sample installation every test starts from: make-bbs's library writes a complete,
// consistent BBS (CONFIG.DAT, NET.INI, the data files, net_data with its folders, NEWS.RC, a
// mailing list, a packet for gate) into a throw-away directory, and the fixture runs any built
// program in it as the network driver does: from the BBS main directory, no terminal.
//
//   testing_support::SampleBbs bbs;                      // the defaults of InstallationPlan
//   testing_support::SampleBbs bbs(plan);                // or a plan of the test's own
//   bbs.add_net_ini("[NEWS]\r\nQUIET=Y\r\n");            // NET.INI lines after the sample's
//   bbs.write(bbs.spool("UNK1.MSG"), text);              // any file, by its path
//   bbs.write_packet("S32767.NET", records);             // a packet of records
//   RunResult r = bbs.run("news", {bbs.inst.net_data, "server", "1"});
//
// Header-only: a test links libmake-bbs and test_support, as the scenario tests already do.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/packet.h"
#include "tests/support/support.h"
#include "tools/make-bbs/installation.h"

namespace testing_support {

class SampleBbs {
 public:
  explicit SampleBbs(const InstallationPlan& plan = {}) : plan_(plan) {
    std::string error;
    ok_ = write_installation(dir.path(), plan_, &inst, &error);
    EXPECT_TRUE(ok_) << error;
  }
  SampleBbs(const SampleBbs&) = delete;
  SampleBbs& operator=(const SampleBbs&) = delete;

  TempDir dir;        // the root: DIR/bbs is the BBS, DIR/<net_dir_name> is net_data
  Installation inst;  // every path make-bbs made, directories ending in "/"

  const InstallationPlan& plan() const { return plan_; }
  bool ok() const { return ok_; }  // the installation was written whole

  // Paths in the installation.
  std::string bbs(std::string_view name = "") const { return inst.bbs_dir + std::string(name); }
  std::string data(std::string_view name = "") const { return inst.data_dir + std::string(name); }
  std::string net(std::string_view name = "") const { return inst.net_data + std::string(name); }
  std::string spool(std::string_view name = "") const { return net("SPOOL/") + std::string(name); }
  std::string inbound(std::string_view name = "") const {
    return net("INBOUND/") + std::string(name);
  }
  // A file directory's folder under DIR/bbs/files/ (make-bbs's default "sysop", "general"...).
  std::string files(std::string_view folder) const {
    return inst.bbs_dir + "files/" + std::string(folder) + "/";
  }
  // NEWS.LOG of net_data as written (DOS line ends).
  std::string log() const { return read_file(net("NEWS.LOG")); }

  // Writes (or replaces) a file by its path; false when it cannot.
  bool write(const std::string& path, std::string_view content) const {
    return write_file(path, content);
  }
  // Appends DOS text to NET.INI after the sample's [NEWS] section (end each line with
  // "\r\n"): keys there count for news and gate alike, and a [MAILLIST] header starts a new
  // mailing-list table. For keys that must stand in another section, write NET.INI whole.
  bool add_net_ini(std::string_view lines) const {
    return write_file(bbs("NET.INI"), read_file(bbs("NET.INI")) + std::string(lines));
  }
  // A packet file in net_data (or at path when it holds a "/") made of the records, each
  // header's body_length filled in; an empty list writes an empty file.
  bool write_packet(const std::string& name, const std::vector<SampleRecord>& records) const {
    std::string bytes;
    for (const SampleRecord& r : records)
      bytes += encode_record(r.header, build_body(r.header.main_type, r.pieces));
    return write_file(name.find('/') == std::string::npos ? net(name) : name, bytes);
  }

  // A link to a built program in the BBS main directory, for programs that find their files
  // next to their own executable, as the driver installs them; its path.
  std::string link_program(const std::string& name) const {
    const std::string link = bbs(name);
    if (!exists(link)) {
      EXPECT_TRUE(make_link(bin(name), link)) << link;
    }
    return link;
  }

  // Runs a built program by name (or any path), in the BBS main directory unless options
  // name another; a minute at most unless options say otherwise.
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                RunOptions options = {}) const {
    if (options.cwd.empty()) options.cwd = inst.bbs_dir;
    return testing_support::run(program, args, options);
  }

 private:
  InstallationPlan plan_;
  bool ok_ = false;
};

}  // namespace testing_support
