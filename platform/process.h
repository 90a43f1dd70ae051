// Starting other programs.
#pragma once

#include <string>
#include <vector>

namespace plat {

// Starts argv[0] (searched along PATH when it holds no "/") with argv and this process's
// environment, waits for it and returns the low byte of its exit code; 255 when it cannot be
// started or was killed by a signal.
int spawn_wait(const std::vector<std::string>& argv);

// This process's id, for names that must differ between processes running at once.
long process_id();

}  // namespace plat
