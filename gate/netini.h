// NET.INI in the BBS directory: the gateway's options, the mailing-list table, the postmaster.
#pragma once

#include "gate/gate.h"

// Reads NET.INI into run (missing file: reported, defaults kept).
void parse_net_ini(GateRun& run);
