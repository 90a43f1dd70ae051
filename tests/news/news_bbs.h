// What the scenario tests of news share: a throw-away sample installation with news run in it
// as the network driver runs it (from the BBS directory, no terminal).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sample_bbs.h"
#include "tests/support/support.h"
#include "tools/make-bbs/installation.h"

namespace news_test {

// The sample installation (tests/support/sample_bbs.h) with news run in it.
struct Bbs : testing_support::SampleBbs {
  // host becomes NEWSHOST1; net_ini_extra is appended to NET.INI.
  explicit Bbs(const std::string& host = "127.0.0.1", const std::string& net_ini_extra = "")
      : SampleBbs(plan_for(host, net_ini_extra)) {}
  testing_support::RunResult news(const std::vector<std::string>& args) const {
    testing_support::RunOptions options;
    options.timeout_seconds = 60;
    return run("news", args, options);
  }
  // news net_data server 1
  testing_support::RunResult news(const std::string& server) const {
    return news({inst.net_data, server, "1"});
  }

 private:
  static InstallationPlan plan_for(const std::string& host, const std::string& net_ini_extra) {
    InstallationPlan plan;
    plan.news_host = host;
    plan.net_ini_extra = net_ini_extra;
    return plan;
  }
};

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace news_test
