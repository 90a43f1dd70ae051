// quote: fetches a quotation from a Quote of the Day server (RFC 865, TCP port 17) and writes
// it under a coloured title line into a file the BBS shows its callers. Links platform/ only;
// progress goes to the caller's out stream, the quotation itself to its err stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

inline constexpr uint16_t kQuotePort = 17;
// The quotation is kept as a NUL-terminated text in a buffer of this size: at most 8191
// characters; a chunk that would overflow it is cut to fit.
inline constexpr size_t kQuoteBufferSize = 8192;
inline constexpr size_t kQuoteMaxLength = kQuoteBufferSize - 1;
// The largest single receive.
inline constexpr size_t kQuoteChunkSize = 8192;

// Connects to server ("host" or "host:port"), collects the quotation, prints it and, when it
// is not empty and output_path is not empty, writes the file. True when a quotation came
// (even when the file could not be written).
bool quote_query(std::string_view server, std::string_view output_path, FILE* out, FILE* err);

// The whole program: argv[1] the server, argv[2] the output file; more arguments are ignored.
// Exit code 0 when a quotation was received, else 1.
int quote_main(int argc, char** argv, FILE* out = stdout, FILE* err = stderr);
