// Export: the packet the network driver hands gate, turned into outbound mail and news files.
#pragma once

#include <string>

#include "gate/gate.h"

// Exports the packet at packet_path and deletes it when done; a missing packet does nothing.
int export_packet(GateRun& run, const std::string& packet_path);
