#include "news/post.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/bbsdata.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"
#include "news/nntp.h"
#include "platform/dir.h"
#include "platform/file.h"

namespace {

int echo_moreinfo(const NewsRun& run) { return run.settings.moreinfo ? 1 : 0; }
int echo_unless_quiet(const NewsRun& run) { return run.settings.quiet ? 0 : 1; }

// The next piece of a line of the file, without its line end; false at the end of the file. A
// line ends at LF; a CR ends the text sent of it. A line of exactly the capacity is one piece,
// not a piece and an empty line (which would end an article's headers early).
bool next_piece(FILE* f, std::string* piece) {
  piece->clear();
  int c = getc(f);
  if (c == EOF) return false;
  bool cut_at_cr = false;
  while (c != EOF && c != '\n') {
    if (c == '\r') cut_at_cr = true;
    if (!cut_at_cr) *piece += static_cast<char>(c);
    if (piece->size() == kPostLineCapacity && !cut_at_cr) {
      const int after = getc(f);
      if (after != '\n' && after != EOF) ungetc(after, f);
      return true;
    }
    c = getc(f);
  }
  return true;
}

// The name part after the last dot, with the dot; empty when there is none.
std::string extension_of(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string base_of(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// KEEPREJECTS: the refused article goes to OUTBOUND/REJECTED/ under its own name, or the first
// "<name>-<n>" not taken there, and the operator gets a note. A file that cannot be moved stays
// where it is: it is tried again next time, never lost.
void keep_rejected(const NewsRun& run, const std::string& path, const std::string& name) {
  const std::string dir = run.net_data + "OUTBOUND/REJECTED/";
  if (!plat::file_info(dir).is_dir) plat::make_dir(dir);
  for (int n = 0; n <= kRejectedNameTries; ++n) {
    const std::string target = dir + (n == 0 ? name : name + "-" + std::to_string(n));
    if (plat::rename_new(path, target)) {
      net_log(echo_moreinfo(run), "\n \xFE Refused article kept as %s", target.c_str());
      ssm("Refused news article " + name + " kept in OUTBOUND\\REJECTED\\");
      return;
    }
    if (errno != EEXIST) break;  // not a taken name: the file cannot be moved
  }
  net_log(1, "\n ! Could not move %s to %s; it stays for the next run.", path.c_str(),
          dir.c_str());
}

enum class Sent { kPosted, kStop, kLost };

Sent post_file(NewsRun& run, size_t group_index, const std::string& name) {
  const bool moreinfo = run.settings.moreinfo, quiet = run.settings.quiet;
  const GroupEntry& group = run.group_list.entries[group_index];
  const std::string path = run.net_data + "OUTBOUND/" + name;
  // Opened before POST: a server that said go ahead must get an article.
  FILE* f = fopen_retry(path, "rt");
  if (f == nullptr) {
    net_log(echo_moreinfo(run), "\n \xFE Error reading %s.", path.c_str());
    return Sent::kStop;
  }
  switch (nntp_post_start(run)) {
    case PostStart::kGoAhead:
      break;
    case PostStart::kNotAllowed:
      fclose(f);
      net_log(echo_moreinfo(run), "\n \xFE No posting allowed to %s!", group.group_name.c_str());
      return Sent::kStop;
    case PostStart::kFailed:
      fclose(f);
      net_log(1, "\n \xFE Remote error: %s", run.nntp.reply_line.c_str());
      return run.nntp.link.closed ? Sent::kLost : Sent::kStop;
  }
  if (moreinfo && !quiet) {
    net_print("\n");
  } else {
    backspace_line();
  }
  net_log(echo_unless_quiet(run), " \xFE Posting article to %s\n", group.group_name.c_str());
  std::string piece;
  int lines = 0;
  while (next_piece(f, &piece)) {
    nntp_post_line(run, piece);
    ++lines;
    if (moreinfo) {
      backspace_line();
      net_log(echo_unless_quiet(run), "\r \xFE Lines sent : %d", lines);
    }
  }
  fclose(f);
  nntp_send(run, ".");
  if (moreinfo && !quiet) net_print("\n \xFE Awaiting acknowledgement - may take several minutes...");
  net_log(echo_moreinfo(run), "\n \xFE Server response : ");
  const PostEnd end = nntp_post_reply(run);
  net_log(echo_moreinfo(run), "%s", run.nntp.reply_line.c_str());
  switch (end) {
    case PostEnd::kAccepted:
      if (plat::remove_file(path))
        net_log(echo_moreinfo(run), "\n \xFE Deleted sent message - %s", path.c_str());
      return Sent::kPosted;
    case PostEnd::kRefused: {
      // 441 435: the server has the article already; nothing is lost by deleting it.
      const std::string& reply = run.nntp.reply_line;
      const size_t word = reply.find_first_of(" \t");
      const bool duplicate =
          word != std::string::npos && parse_decimal(reply.c_str() + word) == 435;
      if (duplicate) plat::remove_file(path);
      net_log(echo_moreinfo(run), "\n \xFE %s%s not accepted by server - nothing posted",
              base_of(name).c_str(), extension_of(name).c_str());
      if (!duplicate && run.settings.keep_rejects) {
        keep_rejected(run, path, name);
      } else if (plat::remove_file(path)) {
        net_log(echo_moreinfo(run), "\n \xFE Deleted message - %s", path.c_str());
      }
      return Sent::kPosted;
    }
    case PostEnd::kFailed:
      break;
  }
  net_log(echo_moreinfo(run), "\n \xFE Remote error: %s", run.nntp.reply_line.c_str());
  return run.nntp.link.closed ? Sent::kLost : Sent::kPosted;
}

}  // namespace

bool post_outbound(NewsRun& run, size_t group_index) {
  run.nntp.reply_line.clear();
  const std::string& subtype = run.group_list.entries[group_index].group_subtype;
  std::vector<std::string> names;
  for (const plat::DirEntry& e : plat::find_files(run.net_data + "OUTBOUND/" + subtype + ".*")) {
    if (!e.is_dir) names.push_back(e.name);
  }
  if (names.empty()) {
    net_log(echo_unless_quiet(run), "\r\n \xFE No outbound news articles to post...");
    return true;
  }
  for (const std::string& name : names) {
    switch (post_file(run, group_index, name)) {
      case Sent::kPosted:
        continue;
      case Sent::kStop:
        return !run.nntp.link.closed;
      case Sent::kLost:
        return false;
    }
  }
  return !run.nntp.link.closed;
}
