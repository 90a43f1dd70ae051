#include "news/filter.h"

#include "common/log.h"
#include "common/strings.h"
#include "platform/file.h"

namespace {

// Each refusal continues the article's progress line, padded to one width.
void show_skip(const NewsRun& run, const std::string& text) {
  if (!run.settings.quiet) net_print("%-53.53s", text.c_str());
}

bool contains_nocase(std::string_view text, std::string_view wanted) {
  return find_nocase(text, wanted) != std::string_view::npos;
}

// The article came from this gateway: its own mailbox and domain in the path, or the BBS's
// name as its organisation. An empty system_name would match everything, so it matches nothing.
bool is_local_post(const NewsRun& run) {
  const ArticleHeaders& h = run.nntp.headers;
  const std::string own_path = run.settings.pop_name + "!" + run.settings.gateway_domain;
  if (contains_nocase(h.path, own_path)) return true;
  const std::string& system_name = run.config.system_name;
  return !system_name.empty() && contains_nocase(h.organization, system_name);
}

const std::vector<std::string>& nospam(NewsRun& run) {
  if (!run.nospam_loaded) {
    run.nospam_loaded = true;
    std::string text;
    // A missing file means no spam test; the patterns read once serve every group and server.
    if (plat::read_file(run.net_data + "NOSPAM.TXT", &text)) run.nospam_patterns = parse_nospam(text);
  }
  return run.nospam_patterns;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_white(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> parse_nospam(std::string_view text) {
  std::vector<std::string> patterns;
  bool applies = true;  // patterns before the first header apply
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A text file ends at byte 0x1A, as the BBS's own editors write it.
    const size_t eof = line.find('\x1A');
    if (eof != std::string_view::npos) {
      line = line.substr(0, eof);
      text = {};
    }
    line = trimmed(line.substr(0, kNospamLineCapacity));
    if (line.size() < kNospamMinPattern) continue;
    if (line.front() == '[') {
      applies = starts_nocase(line, "[GLOBAL]") || starts_nocase(line, "[NEWS]");
      continue;
    }
    if (!applies) continue;
    if (line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
    if (!line.empty()) patterns.emplace_back(line);
  }
  return patterns;
}

bool accept_article(NewsRun& run, size_t group_index) {
  const std::vector<GroupEntry>& groups = run.group_list.entries;
  const ArticleHeaders& h = run.nntp.headers;
  if (run.settings.binxpost && contains_nocase(groups[group_index].group_name, "binaries"))
    return true;

  if (is_local_post(run)) {
    show_skip(run, "Local post - " + h.subject + " - skipped.");
    return false;
  }

  for (const std::string& pattern : nospam(run)) {
    if (contains_nocase(h.subject, pattern) || contains_nocase(h.from, pattern)) {
      show_skip(run, "SPAM - " + pattern + " - skipped.");
      return false;
    }
  }

  std::string_view rest = h.newsgroups;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty()) return true;
  int commas = 0;
  for (;;) {
    if (!rest.empty() && rest.front() == ',') {
      ++commas;
      rest.remove_prefix(1);
    }
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const size_t comma = rest.find(',');
    std::string_view element = rest.substr(0, comma);
    while (!element.empty() && element.back() == ' ') element.remove_suffix(1);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma);
    for (size_t i = 0; i < group_index; ++i) {
      if (equal_nocase(element, groups[i].group_name)) {
        show_skip(run, "Already posted in " + groups[i].group_name + ".");
        return false;
      }
    }
    if (run.settings.xposts > 0 && commas > run.settings.xposts) {
      show_skip(run, "Crosspost to " + std::to_string(run.settings.xposts) + " newsgroups.");
      return false;
    }
    if (rest.empty()) return true;
  }
}
