// TCP client sockets: IPv4, "host" or "host:port", sends that never raise SIGPIPE, the count
// of waiting bytes, and waits that end at once when the peer closes. Waiting itself is the
// clock's (plat::clock().wait_readable), so tests run long waits on a virtual clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

enum class ConnectError { kNone, kSocket, kResolve, kConnect, kBadAddress };

// Nothing needs starting on Linux; always true. The programs still call it first, so their run
// order and its failure branch read the same as on the platform they came from.
bool start_sockets();

// Splits "host:port" (port 1..65535); without a port, default_port. False when the port part
// is not a number in range.
bool split_host_port(std::string_view text, uint16_t default_port, std::string* host,
                     uint16_t* port);

// Connects to host (dotted IPv4 or a name; the first address of the answer), default_port
// unless the text carries ":port". Returns the socket or -1 with *err telling why.
int tcp_connect(std::string_view host_and_port, uint16_t default_port, ConnectError* err);

// Bytes that can be received without waiting; -1 when the query fails.
int64_t bytes_waiting(int fd);

// One send call (MSG_NOSIGNAL); result as send's.
int64_t sock_send(int fd, const void* data, size_t n);
// One receive call; 0 when the peer closed, -1 on error. After data it asks the kernel to
// acknowledge at once (TCP_QUICKACK), so a server that writes one reply in two sends never
// waits for a delayed acknowledgement before its second.
int64_t sock_recv(int fd, void* buf, size_t n);

void sock_close(int fd);

}  // namespace plat
