// Starting other programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Starts argv[0] (searched along PATH when it holds no "/") with argv and this process's
// environment, waits for it and returns the low byte of its exit code; 255 when it cannot be
// started or was killed by a signal.
int spawn_wait(const std::vector<std::string>& argv);

// The same with input_fd as the program's standard input, read from the descriptor's current
// position (the bytes on disk, whatever the descriptor's text mode). A sendmail-style command
// takes a queued mail file so, without a pipe or a copy in between. With time_limit_ms above
// 0, a program still running after that long (measured on the clock, whose sleeps pace the
// wait) is killed and gives 255: a hung helper must not hang its caller.
int spawn_wait_input(const std::vector<std::string>& argv, int input_fd, int time_limit_ms = 0);

// The full path of an executable named program in one of the directories of PATH (an empty
// entry meaning the current directory), the name matched without regard to case, as every
// name the BBS files give is: "UNZIP" finds this system's unzip. Empty when none is found or
// the name holds a directory ("/" or "\\"), which is not looked for along PATH.
std::string find_program(std::string_view program);

// The path of this program's own executable (/proc/self/exe); empty when it cannot be told.
std::string own_executable();

// This process's id, for names that must differ between processes running at once.
long process_id();

}  // namespace plat
