// Subscription requests from INBOUND\SUB*.*: members join and leave the gateway's mailing
// lists by mail.
#pragma once

#include <string>

#include "gate/gate.h"

// 0 when the request was handled (main deletes it), 1 when it was refused or could not be
// handled (main keeps a non-empty one as an ordinary inbound message).
int subscribe(GateRun& run, const std::string& request_path);
