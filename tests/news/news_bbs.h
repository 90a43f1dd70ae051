// What the scenario tests of news share: a throw-away sample installation with news run in it
// as the network driver runs it (from the BBS directory, no terminal).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.h"
#include "tools/make-bbs/installation.h"

namespace news_test {

struct Bbs {
  testing_support::TempDir dir;
  Installation inst;
  // host becomes NEWSHOST1; net_ini_extra is appended to NET.INI.
  explicit Bbs(const std::string& host = "127.0.0.1", const std::string& net_ini_extra = "") {
    InstallationPlan plan;
    plan.news_host = host;
    plan.net_ini_extra = net_ini_extra;
    std::string error;
    EXPECT_TRUE(write_installation(dir.path(), plan, &inst, &error)) << error;
  }
  testing_support::RunResult news(const std::vector<std::string>& args) const {
    testing_support::RunOptions options;
    options.cwd = inst.bbs_dir;
    options.timeout_seconds = 60;
    return testing_support::run("news", args, options);
  }
  // news net_data server 1
  testing_support::RunResult news(const std::string& server) const {
    return news({inst.net_data, server, "1"});
  }
  std::string net(const std::string& name) const { return inst.net_data + name; }
  std::string log() const { return testing_support::read_file(net("NEWS.LOG")); }
};

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace news_test
