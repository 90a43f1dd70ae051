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
