#include "journal_check.h"

#include <map>
#include <set>

#include "journal/journal_line.h"

namespace orvane::test {

JournaledBytes journaled_bytes(std::string_view journal) {
  JournaledBytes bytes;
  for (std::size_t from = 0, lf; (lf = journal.find('\n', from)) != std::string::npos;
       from = lf + 1) {
    const std::optional<JournalLine> line = decode_journal_line(journal.substr(from, lf - from));
    if (!line) ++bytes.unsound;
    if (!line || line->event != "change") continue;
    for (const auto& [key, value] : line->fields) {
      if (key != "field") continue;
      // FILE:OFFSET:BEFORE[:AFTER]
      const std::size_t a = value.find(':'), b = value.find(':', a + 1);
      const std::size_t c = value.find(':', b + 1);
      const std::uint64_t offset = std::stoull(value.substr(a + 1, b - a - 1));
      const std::size_t hex = (c == std::string::npos ? value.size() : c) - b - 1;
      for (std::uint64_t i = 0; i < hex / 2; ++i)
        bytes.named[value.substr(0, a)].insert(offset + i);
    }
  }
  return bytes;
}

std::string unjournaled_byte(const Files& before, const Files& after, const Bytes& journal) {
  auto named = journaled_bytes(
                   std::string_view(reinterpret_cast<const char*>(journal.data()), journal.size()))
                   .named;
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
