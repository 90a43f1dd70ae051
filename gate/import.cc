#include "gate/import.h"

#include "gate/focus.h"

int import_message(GateRun& run, const std::string& spool_path) {
  set_focus("import()");
  // Nothing is imported yet. 1 keeps every spool file with content in place, so no message is
  // lost before the import exists; main still deletes empty ones.
  (void)run;
  (void)spool_path;
  return 1;
}
