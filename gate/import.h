// Import: one Internet message from SPOOL\UNK*.* turned into packet records for the BBS.
#pragma once

#include <string>

#include "gate/gate.h"

// 0 when the spool file is done with (main deletes it), 1 when it must stay.
int import_message(GateRun& run, const std::string& spool_path);
