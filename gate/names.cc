#include "gate/names.h"

#include <cstdio>

#include "common/files.h"
#include "common/log.h"
#include "gate/focus.h"

std::string in_net_data(std::string_view relative) {
  const std::string& dir = net_data();
  const char separator = (!dir.empty() && dir.back() == '\\') ? '\\' : '/';
  std::string path = dir;
  for (char c : relative) path += (c == '\\') ? separator : c;
  return path;
}

bool CreateMessageName(std::string* out) {
  set_focus("CreateMessageName()");
  for (unsigned n = 0; n <= kLastSeriesNumber; ++n) {
    char name[32];
    snprintf(name, sizeof name, "INBOUND\\UNK-%3.3u.MSG", n);
    *out = in_net_data(name);
    if (!file_exists(*out)) return true;
  }
  return false;
}
