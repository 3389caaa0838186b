/*
 * Gathers the offsets that a journal's change lines write into one set per user file, then looks
 * up there each byte that differs between two snapshots. Only offsets are compared: a line giving
 * the byte another value still covers it.
 */
#include "journal_check.h"

#include <map>
#include <set>

#include "journal/change_line.h"
#include "journal/journal_line.h"

namespace orvane::test {

JournaledBytes journaled_bytes(std::string_view journal) {
  JournaledBytes bytes;
  // Text after the last newline is not decoded, so a line cut short neither counts as unsound nor
  // names a byte.
  for (std::size_t from = 0, lf; (lf = journal.find('\n', from)) != std::string::npos;
       from = lf + 1) {
    const std::optional<JournalLine> line = decode_journal_line(journal.substr(from, lf - from));
    if (!line) ++bytes.unsound;
    if (!line || line->event != "change") continue;
    const std::optional<JournalChange> change = decode_change(*line, JournalEscapes::kBackslash);
    if (!change) continue;  // names no field orvane writes
    for (const FieldWrite& w : change->writes) {
      // Four bytes written at offset 400 name 400 to 403.
      for (std::uint64_t i = 0; i < w.after.size(); ++i)
        bytes.named[user_file_label(w.file())].insert(w.offset + i);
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
      // A byte past either file's end counts as changed: growth from 400 to 800 bytes needs 400 to
      // 799 named.
      const bool same = i < was.size() && i < now.size() && was[i] == now[i];
      if (!same && !named[label].count(i)) {
        return std::string(label) + " byte " + std::to_string(i) + " changed unjournaled";
      }
    }
  }
  return "";
}

}  // namespace orvane::test
