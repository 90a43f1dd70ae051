// For gate's unit tests: a BBS directory, a data directory and net_data in a throw-away folder,
// set as the run-wide directories for the test's lifetime, with USER.LST written from a list of
// users (record 0 is the unused one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bbsdata.h"
#include "common/bbsdata_format.h"
#include "common/log.h"
#include "gate/gate.h"
#include "platform/path.h"
#include "tests/support/support.h"

struct GateDirs {
  testing_support::TempDir root;
  std::string bbs = root / "bbs/";
  std::string data = root / "data/";
  std::string net = root / "net/";

  GateDirs() {
    for (const std::string& d : {bbs, data, net + "MQUEUE", net + "INBOUND"}) {
      testing_support::make_dirs(d);
    }
    set_net_data(net);
    set_data_dir(data);
    plat::forget_directory_cache();
  }
  ~GateDirs() {
    set_net_data("");
    set_data_dir("");
  }
  GateDirs(const GateDirs&) = delete;
  GateDirs& operator=(const GateDirs&) = delete;

  void users(const std::vector<UserRecord>& records) const {
    std::string bytes(kUserRecordSize, '\0');
    for (const UserRecord& r : records) {
      uint8_t raw[kUserRecordSize] = {};
      encode_user_record(r, raw);
      bytes.append(reinterpret_cast<const char*>(raw), sizeof raw);
    }
    testing_support::write_file(data + "USER.LST", bytes);
  }
  GateRun run() const {
    GateRun r;
    r.bbs_dir = bbs;
    r.pop_name = "gate";
    r.gateway_domain = "gw.example";
    r.bbs_config.text_dir = root / "text/";
    return r;
  }
  std::string log() const { return testing_support::read_file(net + "NEWS.LOG"); }
};

// NEWS.LOG's form of an expected text, from the tests' shared support.
using testing_support::as_logged;
