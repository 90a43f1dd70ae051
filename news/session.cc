#include "news/session.h"

#include "common/log.h"
#include "news/newsrc.h"
#include "news/nntp.h"

namespace {

// The listing refresh that opens a session. False when the connection was lost meanwhile: the
// session then fails as on any failed command.
bool refresh_at_start(NewsRun& run, size_t* first_group) {
  const std::vector<GroupEntry>& groups = run.group_list.entries;
  if (!groups.empty() && is_newsrc_entry(groups[0])) {
    *first_group = 1;
    RefreshResult result = refresh_listing(run, true);
    if (result == RefreshResult::kIncomplete) return false;
    if (result != RefreshResult::kReceived && nntp_authenticate(run)) {
      result = refresh_listing(run, true);
      if (result == RefreshResult::kIncomplete) return false;
    }
    return !run.nntp.link.closed;
  }
  *first_group = 0;
  if (run.settings.newsrc_upd && refresh_listing(run, false) == RefreshResult::kIncomplete) {
    return false;
  }
  return true;
}

}  // namespace

void choose_temp_packet(NewsRun&) {}

bool walk_groups(NewsRun&, size_t) { return true; }

int news_session(NewsRun& run) {
  size_t first_group = 0;
  if (!refresh_at_start(run, &first_group)) return 0;
  nntp_slave(run);
  choose_temp_packet(run);
  if (!run.settings.moreinfo && !run.settings.quiet) {
    net_print("\n \xFE [Esc] aborts session - [Space] skips group - [Tab] catches up group");
  }
  if (!walk_groups(run, first_group)) return 0;
  save_group_list(run, true);
  nntp_quit(run);
  return 1;
}
