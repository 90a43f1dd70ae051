#include "gate/export.h"

#include "gate/focus.h"

int export_packet(GateRun& run, const std::string& packet_path) {
  set_focus("export()");
  // Nothing is exported yet, and the packet is left where it is; main does not use the
  // result.
  (void)run;
  (void)packet_path;
  return 0;
}
