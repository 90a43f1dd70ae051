// The news program: its command line, the start-up order, the loop over one server or the
// host table, the hand-over of the temporary packets, and the exit code.
#pragma once

inline constexpr const char kNewsBanner[] = "Orvanet (ORVN) News Retrieval v5.00 (Build 10)";

// news net_data server system. Returns the exit code: 0, or 1 when the last server's session
// failed, the host table is empty, or a server name or setting is too long.
int news_main(int argc, char** argv);
