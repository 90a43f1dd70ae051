#include "news/session.h"

#include <cstdio>
#include <string>

#include "common/log.h"
#include "common/strings.h"
#include "common/packet.h"
#include "news/config.h"
#include "news/filter.h"
#include "news/keys.h"
#include "news/newsrc.h"
#include "news/nntp.h"
#include "news/post.h"
#include "news/progress.h"
#include "news/spool.h"

namespace {

int echo_unless_quiet(const NewsRun& run) { return run.settings.quiet ? 0 : 1; }

bool is_uue_group(const GroupEntry& g) { return !g.group_subtype.empty() && g.group_subtype[0] == '0'; }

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

enum class Step { kGoOn, kEnd, kFail };

// The walk over the group list.
struct Walk {
  Walk(NewsRun& r, size_t first_group) : run(r), index(first_group) {}

  NewsRun& run;
  size_t index;
  bool need_group = true;
  bool new_packet = true;
  bool last_skipped = false;
  int invalid_groups = 0;
  KeyAction key = KeyAction::kNone;
  bool uue = false;
  std::string packet;

  std::vector<GroupEntry>& groups() { return run.group_list.entries; }
  GroupEntry& group() { return groups()[index]; }
  uint32_t high() const { return run.nntp.group_high; }

  void choose_packet() {
    packet = first_free_name(run.net_data, kTempPacketPattern, run.instance);
    if (packet.empty()) {
      // Every name is taken: the articles go on into the last one.
      char name[32];
      snprintf(name, sizeof name, kTempPacketPattern, kLastPacketNumber, run.instance);
      packet = run.net_data + name;
    }
  }

  void next_group() {
    ++index;
    if (index < groups().size() && is_uue_group(groups()[index])) new_packet = true;
  }

  // Saves the pointers; a save that fails is reported by save_group_list and the walk goes on
  // (the next save writes them again, and the noted progress stays until one succeeds).
  void save(bool announce) {
    if (save_group_list(run, announce)) forget_progress(run);
  }
  // After each article stored: the run may be killed next. A noted line is enough for the next
  // run; when it cannot be written the group file itself is rewritten.
  void save_quickly() {
    if (!note_progress(run, index)) (void)save_group_list(run, false, plat::Durability::kAtomic);
  }

  Step select_group();
  Step fetch(uint32_t number);
  Step act_on_keys();
  Step step();
};

Step Walk::select_group() {
  need_group = false;
  int r = nntp_group(run, group().group_name);
  while (r == -1) {
    if (!nntp_authenticate(run)) return Step::kFail;
    r = nntp_group(run, group().group_name);
  }
  if (run.nntp.link.closed) return Step::kFail;
  if (r == 0) {
    if (++invalid_groups > kInvalidGroupLimit) {
      net_log(1, "\n \xFE Too many invalid newsgroups... NEWS.RC error?");
      return Step::kFail;
    }
    net_log(echo_unless_quiet(run), "\n \xFE Error accessing - %s", group().group_name.c_str());
    need_group = true;
    next_group();
    return Step::kGoOn;
  }
  // The identifier NEXT gave in the last group belongs to an article of that group.
  run.nntp.next_message_id.clear();
  net_print("   ");
  backspace_line();
  net_log(run.settings.moreinfo || !run.settings.quiet ? 1 : 0, "\r \xFE Requesting %s ",
          group().group_name.c_str());
  if (run.settings.quiet) {
    fprintf(stderr, "\r \xFE Retrieving newsgroup #%d from %s ", static_cast<int>(index + 1),
            run.host_name.c_str());
    fflush(stderr);
  }
  const GroupStart start =
      group_start(group().message_pointer, run.nntp.group_low, high(),
                  [this] { return group_max_articles(run, index); });
  group().message_pointer = start.pointer;
  if (start.no_new) {
    net_log(echo_unless_quiet(run), "- [No new articles]");
    need_group = true;
  } else {
    net_log(echo_unless_quiet(run), "- [%lu new article%s]",
            static_cast<unsigned long>(start.new_count), start.new_count == 1 ? "" : "s");
    if (start.limited) {
      net_log(echo_unless_quiet(run), "- [latest %lu articles]",
              static_cast<unsigned long>(high() - start.pointer));
    }
  }
  if (!post_outbound(run, index)) return Step::kFail;
  if (need_group) {
    next_group();
    return Step::kGoOn;
  }
  if (run.nntp.group_count == 0) {
    net_log(echo_unless_quiet(run), "\n \xFE No articles in %s...", group().group_name.c_str());
    need_group = true;
    next_group();
    return Step::kGoOn;
  }
  return fetch(group().message_pointer + 1);
}

Step Walk::fetch(uint32_t number) {
  const bool quiet = run.settings.quiet;
  if (!quiet) {
    if (last_skipped) {
      backspace_line();
    } else {
      net_print("\n");
    }
    backspace_line();
    net_print(" \xFE [%lu/%lu] : ", static_cast<unsigned long>(number),
              static_cast<unsigned long>(high()));
  }
  KeyAction keys = KeyAction::kNone;
  const ArticleResult head = fetch_head(run, number);
  if (head == ArticleResult::kIncomplete) return Step::kFail;
  if (head == ArticleResult::kDone && accept_article(run, index)) {
    last_skipped = false;
    const StoreOutcome stored = store_article(run, packet, index, number, uue);
    keys = stored.keys;
    switch (stored.result) {
      case StoreResult::kStored:
        group().message_pointer = number;
        // Saved at once: a run that is killed now must not fetch it again next time.
        save_quickly();
        if (stored.packet_full) new_packet = true;
        break;
      case StoreResult::kNotTaken:
        group().message_pointer = number;
        break;
      case StoreResult::kLost:
        net_log(1, "\n ! The connection to %s was lost during article %lu of %s; it is fetched "
                   "again next time.",
                run.host_name.c_str(), static_cast<unsigned long>(number),
                group().group_name.c_str());
        return Step::kFail;
      case StoreResult::kFailed:
        net_log(1, "\n ! Article %lu of %s could not be stored; the session stops.",
                static_cast<unsigned long>(number), group().group_name.c_str());
        return Step::kFail;
      case StoreResult::kTooLong:
        // Passed over: fetched again, it would stop every later run at the same place.
        group().message_pointer = number;
        if (uue) {
          net_log(1, "\n ! Article %lu of %s is longer than %lu MiB; it is passed over and "
                     "the session stops.",
                  static_cast<unsigned long>(number), group().group_name.c_str(),
                  static_cast<unsigned long>(kMaxUueArticleBytes >> 20));
        } else {
          net_log(1, "\n ! Article %lu of %s is longer than %d parts; it is passed over and "
                     "the session stops.",
                  static_cast<unsigned long>(number), group().group_name.c_str(),
                  kMaxArticleParts);
        }
        return Step::kFail;
    }
  } else {
    last_skipped = true;
    group().message_pointer = number;
  }
  key = poll_keys(run, uue, false, keys);
  return act_on_keys();
}

Step Walk::act_on_keys() {
  uint32_t& pointer = group().message_pointer;
  // A jump that stays inside the group goes on with it; one past its end leaves it caught up.
  const auto jump = [&](long long by) {
    const long long target = static_cast<long long>(pointer) + by;
    if (target < static_cast<long long>(high())) {
      pointer = target < 0 ? 0 : static_cast<uint32_t>(target);
      key = KeyAction::kNone;
      return Step::kGoOn;
    }
    pointer = high();
    need_group = true;
    key = KeyAction::kNone;
    next_group();
    return Step::kGoOn;
  };
  switch (key) {
    case KeyAction::kNone:
      return Step::kGoOn;
    case KeyAction::kAbort:
      return Step::kEnd;
    case KeyAction::kSkip:
      need_group = true;
      key = KeyAction::kNone;
      next_group();
      return Step::kGoOn;
    case KeyAction::kCatchUp:
      pointer = high();
      need_group = true;
      key = KeyAction::kNone;
      next_group();
      return Step::kGoOn;
    case KeyAction::kJump10:
      return jump(10);
    case KeyAction::kJump100:
      return jump(100);
    case KeyAction::kAskJump: {
      backspace_line();
      net_print(" ? Skip how many articles? ");
      std::string typed;
      if (read_key_line(&typed, kSkipCountCapacity) == 0) return Step::kEnd;
      return jump(parse_decimal(typed.c_str()));
    }
  }
  return Step::kGoOn;
}

Step Walk::step() {
  GroupEntry& g = group();
  if (!g.group_name.empty() && g.group_name[0] == ';') {
    net_log(echo_unless_quiet(run), "\n \xFE Skipped group - %s", g.group_name.c_str() + 1);
    ++index;
    return Step::kGoOn;
  }
  uue = is_uue_group(g);
  if (new_packet) {
    new_packet = false;
    save(true);
    if (!uue) choose_packet();
  }
  if (need_group) return select_group();
  if (nntp_next(run) == 1 && g.message_pointer < high()) return fetch(g.message_pointer + 1);
  if (run.nntp.link.closed) return Step::kFail;
  net_log(echo_unless_quiet(run), "\n \xFE End of articles in %s", g.group_name.c_str());
  need_group = true;
  save(false);
  next_group();
  return Step::kGoOn;
}

}  // namespace

GroupStart group_start(uint32_t pointer, uint32_t low, uint32_t high,
                       const std::function<unsigned long()>& limit) {
  GroupStart s;
  // Below the first article the server has: everything it has is new.
  if (low > 0 && pointer < low - 1) pointer = low - 1;
  if (pointer >= high) {
    s.no_new = true;
    s.pointer = high;
    return s;
  }
  s.new_count = high - pointer;
  if (s.new_count > kLimitCheckArticles) {
    const unsigned long max = limit();
    if (max > 0 && s.new_count > max) {
      s.limited = true;
      pointer = high - static_cast<uint32_t>(max);
    }
  }
  s.pointer = pointer;
  return s;
}

SessionResult news_session(NewsRun& run) {
  size_t first_group = 0;
  if (!refresh_at_start(run, &first_group)) return SessionResult::kFailed;
  nntp_slave(run);
  remove_spool_parts(run);
  // A run killed after its last save noted what it stored since; the first save takes it in.
  take_progress(run);
  Walk walk(run, first_group);
  walk.choose_packet();
  if (!run.settings.moreinfo && !run.settings.quiet) {
    net_print("\n \xFE [Esc] aborts session - [Space] skips group - [Tab] catches up group");
  }
  while (walk.index < run.group_list.entries.size() && walk.key == KeyAction::kNone) {
    const Step s = walk.step();
    if (s == Step::kFail) {
      // The pointers stand at the last article stored whole; saving them keeps the next run
      // from storing again what this one already put into its packet.
      walk.save(false);
      remove_spool_parts(run);
      return SessionResult::kFailed;
    }
    if (s == Step::kEnd) break;
  }
  walk.save(true);
  remove_spool_parts(run);
  nntp_quit(run);
  if (walk.key == KeyAction::kNone) return SessionResult::kCompleted;
  net_log(1, "\n \xFE Session aborted from keyboard");
  return SessionResult::kAborted;
}
