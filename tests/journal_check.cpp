#include "journal_check.h"

#include <map>
#include <set>

#include "changes/journal_line.h"

namespace orvane::test {

std::string unjournaled_byte(const Files& before, const Files& after, const Bytes& journal) {
  std::map<std::string, std::set<std::uint64_t>> named;  // by file label
  const std::string text(journal.begin(), journal.end());
  for (std::size_t from = 0, lf; (lf = text.find('\n', from)) != std::string::npos; from = lf + 1) {
    const std::optional<JournalLine> line = decode_journal_line(text.substr(from, lf - from));
    if (!line || line->event != "change") continue;
    for (const auto& [key, value] : line->fields) {
      if (key != "field") continue;
      const std::size_t a = value.find(':'), b = value.find(':', a + 1);
      const std::size_t c = value.find(':', b + 1);
      const std::uint64_t offset = std::stoull(value.substr(a + 1, b - a - 1));
      const std::size_t hex = (c == std::string::npos ? value.size() : c) - b - 1;
      for (std::uint64_t i = 0; i < hex / 2; ++i)
        named[value.substr(0, a)].insert(offset + i);
    }
  }
  for (const auto& [label, rel] : {std::pair("USERS", kUsers), std::pair("USERS.INF", kUsersInf)}) {
    const Bytes none;
    const Bytes& was = before.count(rel) ? before.at(rel) : none;
    const Bytes& now = after.count(rel) ? after.at(rel) : none;
    for (std::size_t i = 0; i < std::max(was.size(), now.size()); ++i) {
      const bool same = i < was.size() && i < now.size() && was[i] == now[i];
      if (!same && !named[label].count(i)) {
        return std::string(label) + " byte " + std::to_string(i) + " changed unjournaled";
      }
    }
  }
  return "";
}

}  // namespace orvane::test
