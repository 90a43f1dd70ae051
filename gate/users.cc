#include "gate/users.h"

#include "gate/focus.h"

void properize(std::string& name) {
  set_focus("properize()");
  (void)name;
}

std::string validate_name(std::string_view name) {
  set_focus("validate_name()");
  return std::string(name);
}

int num_to_name(const GateRun& run, std::string* address, std::string* name, int user, int mode) {
  set_focus("num_to_name()");
  (void)run, (void)address, (void)name, (void)user, (void)mode;
  return 0;
}

int name_to_num(GateRun& run, std::string_view name) {
  set_focus("name_to_num()");
  (void)run, (void)name;
  return 0;
}

std::string find_focus(std::string_view text) {
  set_focus("find_focus()");
  return std::string(text);
}

std::optional<std::string> find_name(GateRun& run, std::string_view text) {
  set_focus("find_name()");
  run.found_user = 0;
  (void)text;
  return std::nullopt;
}
