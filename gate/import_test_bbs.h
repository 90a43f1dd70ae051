// What the import's unit tests share: the sample installation with gate's run state set as
// start-up sets it (without reading NET.INI, so these tests do not depend on its parser), the
// spool form of a message, and the records the import is expected to write.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/bbsdata.h"
#include "common/log.h"
#include "common/packet.h"
#include "gate/gate.h"
#include "tests/support/sample_bbs.h"
#include "tests/support/support.h"

namespace import_test {

// The run's time base; the first message imported gets one second more.
inline constexpr int64_t kStart = 1000000000;
inline constexpr char kFirstTime[] = "Sun Sep  9 01:46:41 2001";  // kStart + 1, UTC
inline constexpr char kFirstReceived[] =
    "\x03"
    "0RReceived: ORVN v5.00 (Build 10) on Sun Sep  9 01:46:41 2001\r\n";

// What stands before each header line of a spool message: the byte 0x04, "0", "R".
inline constexpr char kHeaderMark[] = "\0040R";  // octal 004, then "0R"

// Header lines as the mail fetcher writes them (0x04 "0R" and the header, CR LF), then the
// body.
inline std::string spool(std::initializer_list<std::string_view> headers, std::string_view body) {
  std::string text;
  for (std::string_view h : headers) {
    text += kHeaderMark;
    text += h;
    text += "\r\n";
  }
  text += body;
  return text;
}

// The packets and temporary files in net_data: what an import leaves there, whole or not.
inline std::vector<std::string> packets_and_temps(const std::string& net_data) {
  std::vector<std::string> found;
  for (const std::string& name : testing_support::list_dir(net_data)) {
    if (name.rfind("P0-", 0) == 0 || name.find(".TMP") != std::string::npos) found.push_back(name);
  }
  return found;
}

// One record from the Internet written at kStart + 1.
inline std::string record(uint16_t to_system, uint16_t to_user, uint16_t main_type,
                          uint16_t subtype, std::string_view body) {
  PacketHeader h;
  h.to_system = to_system;
  h.to_user = to_user;
  h.from_system = kInternetSystem;
  h.main_type = main_type;
  h.subtype = subtype;
  h.timestamp = static_cast<uint32_t>(kStart + 1);
  return encode_record(h, body);
}

// The sample installation (users SYSOP 1, ALICE 2, BOB SMITH 3, GONE USER 4 deleted; list
// CHATTER with carol@example.org and dave@example.net) and the run of system 1 as gate
// starts it in its directory: mailbox "gate", domain and POPDOMAIN sample.example, the
// postmaster user 1, the sample's VENDOR list and a numeric list of subtype 42.
class ImportBbs : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_tz_ = tz == nullptr ? "" : tz;
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_TRUE(bbs_.ok());
    set_net_data(inst_.net_data);
    set_data_dir(inst_.data_dir);
    run_.own_system = 1;
    run_.pop_name = "gate";
    run_.gateway_domain = "sample.example";
    run_.instance = 1;
    run_.run_clock = kStart;
    run_.pop_domain = "sample.example";
    run_.postmaster_user = 1;
    run_.postmaster_name = "SYSOP";
    run_.mail_lists = {{"vendor-news@lists.example.org", "VENDOR", "vendor-news"},
                       {"misc-l@lists.example.org", "42", ""}};
  }
  void TearDown() override {
    set_net_data("");
    set_data_dir("");
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  std::string net(const std::string& name) const { return inst_.net_data + name; }

  testing_support::SampleBbs bbs_;
  const Installation& inst_ = bbs_.inst;
  GateRun run_;

 private:
  std::string saved_tz_;
  bool had_tz_ = false;
};

}  // namespace import_test
