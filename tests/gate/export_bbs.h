// What the export's scenario tests share: the sample installation with a packet made of the
// records a test adds, gate run in it as the network driver runs it (TZ=UTC, so the Date
// lines read the same everywhere).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/packet.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/support.h"
#include "tools/make-bbs/installation.h"

namespace export_test {

// The sample's plan with NET.INI lines of the test's own after its [NEWS] section.
inline InstallationPlan plan_with(const std::string& net_ini_extra) {
  InstallationPlan plan;
  plan.net_ini_extra = net_ini_extra;
  return plan;
}

struct ExportBbs : testing_support::SampleBbs {
  explicit ExportBbs(const std::string& net_ini_extra = "") : SampleBbs(plan_with(net_ini_extra)) {}
  explicit ExportBbs(const InstallationPlan& plan) : SampleBbs(plan) {}

  std::deque<std::string> texts;  // what the records' views point into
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

  // The records added so far as the packet for gate's next run, in place of the sample's (or
  // the last run's); false when the installation or the packet could not be written.
  using SampleBbs::write_packet;
  bool write_packet() const { return ok() && write_packet(plan().packet_name, records); }

  testing_support::RunResult gate() const {
    testing_support::RunOptions options;
    options.env = {{"TZ", "UTC"}, {"NAVO_INSTANCE", ""}};
    return run("gate",
               {plan().packet_name, inst.net_data, "1", "gate", "sample.example",
                plan().network_name},
               options);
  }
};

}  // namespace export_test
