#include "gate/subscribe.h"

#include "gate/focus.h"

int subscribe(GateRun& run, const std::string& request_path) {
  set_focus("subscribe()");
  // Requests are not handled yet. 1 makes main keep each non-empty request as an inbound
  // message instead of deleting it, so nobody's request is lost.
  (void)run;
  (void)request_path;
  return 1;
}

void send_note(const GateRun& run, NoteKind kind, const std::string& address,
               const std::string& list) {
  set_focus("send_note()");
  (void)run, (void)kind, (void)address, (void)list;
}

bool okfn(std::string_view name) {
  (void)name;
  return false;
}
