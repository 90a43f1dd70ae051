#include "gate/netini.h"

#include "gate/focus.h"

void parse_net_ini(GateRun& run) {
  set_focus("parse_net_ini()");
  // Not read yet: the run keeps the defaults that start-up set.
  (void)run;
}
