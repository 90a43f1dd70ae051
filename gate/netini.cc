#include "gate/netini.h"

#include "gate/focus.h"
#include "gate/gate.h"

void parse_net_ini(GateRun& run) {
  set_focus("parse_net_ini()");
  // Not read yet: the run keeps the defaults that start-up set.
  run.suite_domain = run.gateway_domain;
}

void get_list_addr(std::string* out, std::string_view list_name) {
  set_focus("get_list_addr()");
  (void)list_name;
  out->clear();
}

std::string acct_user_address(int user) {
  (void)user;
  return "";
}
