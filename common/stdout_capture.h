// Moved to tests/support/stdout_capture.h: the capture is test support and needs descriptor
// calls of its own. This name stays until the last test including it has switched.
#pragma once

#include "tests/support/stdout_capture.h"
