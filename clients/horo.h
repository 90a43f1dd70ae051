// horo: asks a time server (RFC 868, TCP port 37) for its time and prints it as a local date
// and time. It never sets the clock. Links platform/ only; every line goes to the stream the
// caller gives (standard output for the program), flushed as it is written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

inline constexpr uint16_t kTimePort = 37;
// The protocol leaves the wait open; a server that has said nothing after this long never will.
inline constexpr int kTimeAnswerWaitMs = 30000;
// Added modulo 2^32 to the wire value (seconds since 1900) to give seconds since 1970: the
// same as subtracting the 2208988800 seconds between the two epochs.
inline constexpr uint32_t kTimeEpochShift = 2085978496u;

// Converts the four wire bytes (big-endian seconds since 1900) to the 32-bit calendar time,
// negative before 1970. 0 means no time.
int64_t time_from_wire(const uint8_t bytes[4]);

// Connects to server ("host" or "host:port"), waits for the time and prints it. Exit code.
int time_query(std::string_view server, FILE* out);

// The whole program: argv[1] is the server. Exit code 0 when a time was printed, else 1.
int horo_main(int argc, char** argv, FILE* out = stdout);
