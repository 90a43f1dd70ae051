// A scripted NNTP server for tests: plays what a real server will not do on demand (a bad
// greeting, 480 or 502 on AUTHINFO, a reply in pieces with real gaps between them, a drop in
// the middle of a listing, a reply without end). It listens on 127.0.0.1 on a port of its
// own choosing, serves one connection at a time from a thread of the test process, records
// every line it receives, and stops when told to, when destroyed, or when its lifetime is over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake_nntp {

// Bytes sent after a pause.
struct Chunk {
  int delay_ms = 0;
  std::string bytes;
  // Sent only once the test has called release() (then after delay_ms): a reply that waits
  // for something the test does meanwhile, such as a key typed, whatever the machine's load.
  bool held = false;
};

// How the server answers a command. A rule matches a line that begins with its command,
// compared without regard to case; the first matching rule that still has uses answers.
struct Rule {
  std::string command;       // "GROUP", "AUTHINFO USER", "LIST" ...
  std::vector<Chunk> reply;  // sent in order
  bool hang_up = false;      // the connection is closed once the reply is out
  int uses = 0;              // times the rule may answer; 0 without limit
  // POST: after the reply, the article's lines are read up to "." and this is sent.
  bool reads_article = false;
  std::vector<Chunk> article_reply;
  // After the reply, these bytes again and again, endless_gap_ms apart, until the client
  // closes, the server is stopped or its lifetime is over: a server that never stops sending.
  std::string endless;
  int endless_gap_ms = 0;
};

struct Script {
  std::vector<Chunk> greeting = {{0, "200 fake news server ready\r\n"}};
  bool hang_up_after_greeting = false;
  std::vector<Rule> rules;
  // Answered when no rule matches (QUIT and SLAVE have defaults after the rules).
  std::string unknown_reply = "500 command not recognized\r\n";
  int lifetime_seconds = 60;  // the server stops by itself after this
  // The send buffer of every connection in bytes; 0: the system's own, grown as needed. One
  // large enough for a long reply queues it whole in a single send, so the client can take in
  // all of it without waiting for the server's thread to be scheduled again.
  int send_buffer_bytes = 0;
};

// One reply in a single chunk.
Rule answer(std::string command, std::string reply, int uses = 0);
// A listing reply: status line, the lines (CR LF added), and "." unless cut is set, in which
// case the connection is dropped after the lines.
Rule listing(std::string command, std::string status, const std::vector<std::string>& lines,
             bool cut = false);

class Server {
 public:
  explicit Server(Script script);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 on a free port and starts serving. False when that fails.
  bool start();
  // Ends the current connection and the thread. Safe to call twice.
  void stop();
  // Lets every held chunk go, the waiting one and those still to come.
  void release();
  // Waits until every connection accepted so far has been served to its end (the client
  // closed it or the server hung up), at most to the end of the server's lifetime. A client
  // that has exited may have sent its last command (QUIT) unanswered: this is when it has
  // been read and recorded.
  void wait_until_served() const;

  uint16_t port() const { return port_; }
  std::string host() const;  // "127.0.0.1:PORT", a NEWSHOST value

  // Every command line received so far, in order, over all connections (article lines
  // excluded), and the article lines of every POST.
  std::vector<std::string> commands() const;
  std::vector<std::string> article_lines() const;
  int connections() const;

 private:
  void serve();
  void session(int fd);
  bool pause(int ms);  // false when stopped meanwhile
  bool send_chunks(int fd, const std::vector<Chunk>& chunks);
  // Next CR LF (or LF) line from the client; false on close, error, stop or end of life.
  bool read_line(int fd, std::string* pending, std::string* line);
  bool alive() const;

  Script script_;
  std::vector<int> used_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  uint16_t port_ = 0;
  int64_t end_ms_ = 0;
  int64_t life_end_ms_ = 0;  // end_ms_ as start() set it, read by the test's thread
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::vector<std::string> article_lines_;
  int connections_ = 0;
  int served_ = 0;  // connections whose session has ended
  mutable std::condition_variable served_changed_;
};

}  // namespace fake_nntp
