// What the export's scenario tests share: a sample installation whose packet is made of the
// records a test adds, gate run in it as the network driver runs it (TZ=UTC, so the Date
// lines read the same everywhere), and the paths in net_data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/packet.h"
#include "tests/support/support.h"
#include "tools/make-bbs/installation.h"

namespace export_test {

struct ExportBbs {
  testing_support::TempDir dir;
  InstallationPlan plan;
  Installation inst;
  std::deque<std::string> texts;  // what the packet's views point into

  explicit ExportBbs(const std::string& net_ini_extra = "") {
    plan.net_ini_extra = net_ini_extra;
    plan.packet.push_back({});  // replaced below; an empty packet would be the sample's
  }
  std::string_view keep_view(std::string text) { return texts.emplace_back(std::move(text)); }

  // A record from user `from_user` of system `from_system` to 32767.
  void add(uint16_t from_system, uint16_t from_user, uint16_t main_type, std::string target,
           std::string title, std::string sender, std::string text, uint16_t subtype = 0,
           uint16_t to_system = kInternetSystem) {
    SampleRecord r;
    r.header.to_system = to_system;
    r.header.from_system = from_system;
    r.header.from_user = from_user;
    r.header.main_type = main_type;
    r.header.subtype = subtype;
    r.header.timestamp = 946684801 + static_cast<uint32_t>(records.size());
    r.pieces.target_name = keep_view(std::move(target));
    r.pieces.title = keep_view(std::move(title));
    r.pieces.sender_line = keep_view(std::move(sender));
    r.pieces.date_line = "Sat Jan  1 00:00:01 2000";
    r.pieces.message_text = keep_view(std::move(text));
    records.push_back(r);
  }
  std::vector<SampleRecord> records;

  bool write() {
    plan.packet = records;
    std::string error;
    const bool ok = write_installation(dir.path(), plan, &inst, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  // A further packet for the next run, in the same installation.
  void write_packet() {
    std::string bytes;
    for (const SampleRecord& r : records)
      bytes += encode_record(r.header, build_body(r.header.main_type, r.pieces));
    ASSERT_TRUE(testing_support::write_file(inst.packet_path, bytes));
  }
  testing_support::RunResult gate() const {
    testing_support::RunOptions options;
    options.cwd = inst.bbs_dir;
    options.env = {{"TZ", "UTC"}, {"NAVO_INSTANCE", ""}};
    return testing_support::run("gate",
                                {plan.packet_name, inst.net_data, "1", "gate", "sample.example",
                                 plan.network_name},
                                options);
  }
  std::string net(const std::string& name) const { return inst.net_data + name; }
  std::string log() const { return testing_support::read_file(net("NEWS.LOG")); }
};

}  // namespace export_test
