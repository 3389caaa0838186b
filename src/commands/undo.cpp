#include "commands/undo.h"

#include <algorithm>
#include <vector>

#include "board/bytes.h"
#include "board/node_status.h"
#include "board/user_files.h"
#include "journal/journal.h"
#include "journal/journal_reader.h"
#include "run/batch.h"

namespace orvane {
namespace {

Status refused(const std::string& why) {
  return Status::failure("\n" + why + ", Exiting Orvane...\n");
}

// A field a change may write: where in its record, and how wide.
struct FieldKind {
  UserFile file;
  std::uint64_t offset;  // in its record
  std::size_t width;
  const char* said;  // as the console names it
};

constexpr FieldKind kFields[] = {
    {UserFile::kUsers, kUsersNameOffset, kPaddedNameSize, "the name"},
    {UserFile::kUsers, kUsersFlagsOffset, 1, "the flags"},
    {UserFile::kUsers, kUsersSecurityOffset, 1, "the security level"},
    {UserFile::kUsers, kUsersLastConferenceOffset, 1, "the last conference"},
    {UserFile::kUsers, kUsersLastConferenceWideOffset, 2, "the last conference (wide)"},
    {UserFile::kUsersInf, 0, kPaddedNameSize, "the USERS.INF name"},
};

// A change of the run, as its journal line gives it.
struct RunChange {
  std::size_t line_number = 0;
  bool committed = false;
  std::string name;  // as the console showed it
  unsigned level = 0;
  std::uint64_t users_record = 0;
  std::uint64_t inf_record = 0;
  std::vector<FieldWrite> fields;
  std::vector<const FieldKind*> kinds;  // of each field
};

std::optional<RunChange> parse_change(const JournalEntry& entry) {
  RunChange c;
  c.line_number = entry.line_number;
  c.committed = entry.committed;
  const JournalLine& line = entry.line;
  const std::string* name = line.find("name");
  const std::string* level = line.find("level");
  const std::string* users = line.find("users_record");
  const std::string* inf = line.find("inf_record");
  if (!name || !level || !users || !inf) return std::nullopt;
  c.name = *name;
  const auto level_n = parse_number(*level);
  const auto users_n = parse_number(*users);
  const auto inf_n = parse_number(*inf);
  if (!level_n || !users_n || !inf_n || *level_n > 255 || *users_n == 0 || *users_n > 0xFFFF ||
      *inf_n == 0 || *inf_n > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  c.level = static_cast<unsigned>(*level_n);
  c.users_record = *users_n;
  c.inf_record = *inf_n;
  for (const auto& [key, value] : line.fields) {
    if (key != "field") continue;
    // FILE:OFFSET:BEFORE:AFTER, or FILE:OFFSET:BYTES for bytes written as they were
    std::vector<std::string_view> parts;
    std::string_view rest = value;
    for (std::size_t colon; (colon = rest.find(':')) != std::string_view::npos;) {
      parts.push_back(rest.substr(0, colon));
      rest.remove_prefix(colon + 1);
    }
    parts.push_back(rest);
    if (parts.size() == 3) parts.push_back(parts[2]);
    if (parts.size() != 4) return std::nullopt;
    FieldWrite w;
    if (parts[0] == "USERS") {
      w.file = UserFile::kUsers;
    } else if (parts[0] == "USERS.INF") {
      w.file = UserFile::kUsersInf;
    } else {
      return std::nullopt;
    }
    const auto offset = parse_number(parts[1]);
    auto before = from_hex(parts[2]);
    auto after = from_hex(parts[3]);
    if (!offset || !before || !after || before->size() != after->size()) return std::nullopt;
    if (before->empty() || before->size() > kPaddedNameSize) return std::nullopt;
    w.offset = *offset;
    w.before = FieldBytes(*before);
    w.after = FieldBytes(*after);
    // Only the fields a change writes, in its own record: a USERS field by
    // its place in the record; the USERS.INF name is placed when the file's
    // header is known.
    const FieldKind* kind = nullptr;
    for (const FieldKind& k : kFields) {
      const bool here = w.file == UserFile::kUsersInf
                            ? true
                            : w.offset == (c.users_record - 1) * kUsersRecordSize + k.offset;
      if (k.file == w.file && here && k.width == w.after.size()) kind = &k;
    }
    if (!kind) return std::nullopt;
    c.fields.push_back(std::move(w));
    c.kinds.push_back(kind);
  }
  if (c.fields.empty()) return std::nullopt;
  return c;
}

// What a field holds now, against what the run wrote there.
enum class Holds { kWritten, kBefore, kTorn, kOther };

Holds holds(const FieldWrite& w, std::span<const std::uint8_t> now, bool committed) {
  if (std::equal(now.begin(), now.end(), w.before.begin())) return Holds::kBefore;
  if (std::equal(now.begin(), now.end(), w.after.begin())) return Holds::kWritten;
  if (!committed) {
    bool mix = true;
    for (std::size_t i = 0; i < now.size(); ++i)
      mix = mix && (now[i] == w.before[i] || now[i] == w.after[i]);
    if (mix) return Holds::kTorn;
  }
  return Holds::kOther;
}

std::string value_text(Host& host, const FieldKind& kind, std::span<const std::uint8_t> bytes) {
  if (kind.width == kPaddedNameSize) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return "\"" + host.shown(without_padding(text)) + "\"";
  }
  return std::to_string(kind.width == 2 ? get_u16(bytes, 0) : bytes[0]);
}

class Undo {
 public:
  explicit Undo(UndoRun& undo) : undo_(undo), host_(undo.paths.host()) {}
  Status run();

 private:
  Status choose(const JournalRead& read, const JournalRun*& target);
  // Plans the change's put-back into the batch, or tells why it is left;
  // `text` gets its console line.
  Status plan(const RunChange& c, std::string& text, bool& planned);

  UndoRun& undo_;
  Host& host_;
  // An undo of this run was cut short: its writes, too, may be torn.
  bool undo_cut_short_ = false;
  UserFiles files_;
  std::optional<NodeStatus> nodes_;
  Batch batch_;
};

Status Undo::choose(const JournalRead& read, const JournalRun*& target) {
  const std::vector<bool> undone = undone_runs(read);
  const std::string label = host_.shown(undo_.journal_path);
  target = nullptr;
  for (std::size_t i = read.runs.size(); i-- > 0;) {
    const JournalRun& r = read.runs[i];
    if (undo_.run ? r.id == *undo_.run : (r.kind == "run" && !undone[i] && r.changes > 0)) {
      target = &r;
      if (undo_.run && undone[i]) {
        return refused("Run " + r.id + " in " + label + " is undone already");
      }
      break;
    }
  }
  if (!target) {
    return refused(undo_.run ? "The journal " + label + " holds no run " + host_.shown(*undo_.run)
                             : "The journal " + label + " holds no run left to undo");
  }
  // The journal must be this board's: its user files are the ones written.
  const std::string users =
      host_.shown(undo_.paths.host_path(undo_.board.users_path, PathOrigin::kBoard));
  const std::string users_inf =
      host_.shown(undo_.paths.host_path(undo_.board.users_inf_path, PathOrigin::kBoard));
  if (target->users != users || target->users_inf != users_inf) {
    return refused("The journal " + label + " is another board's: run " + target->id + " wrote " +
                   target->users + " and " + target->users_inf + ", PCBoard.DAT names " + users +
                   " and " + users_inf);
  }
  return Status::ok();
}

Status Undo::plan(const RunChange& c, std::string& text, bool& planned) {
  planned = false;
  const std::string who = host_.shown(c.name) + ", USERS record " + std::to_string(c.users_record);
  PlannedChange p;
  std::vector<FieldWrite> writes;
  p.undo_name = c.name;
  p.landing.users_record = c.users_record;
  p.landing.users_offset = (c.users_record - 1) * kUsersRecordSize;
  p.landing.inf_record = c.inf_record;
  auto leave = [&](const std::string& why) {
    text = "Leaving " + who + ": " + why + ".\n";
    ++undo_.left;
    return Status::ok();
  };
  if (c.users_record * kUsersRecordSize > files_.users_size) {
    return leave("the record lies outside USERS now");
  }
  // Where the USERS.INF record lies now; the run's line must name the same place.
  // Only a whole record of the file as it is now: no product of a forged
  // number may wrap around into the header.
  const std::uint64_t inf_records =
      files_.inf_record_size == 0 || files_.inf_size < files_.inf_first
          ? 0
          : (files_.inf_size - files_.inf_first) / files_.inf_record_size;
  const bool inf_known = c.inf_record <= inf_records;
  p.landing.inf_offset =
      inf_known ? files_.inf_first + (c.inf_record - 1) * files_.inf_record_size : 0;
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    if (c.fields[i].file != UserFile::kUsersInf) continue;
    if (!inf_known || c.fields[i].offset != p.landing.inf_offset ||
        p.landing.inf_offset + files_.inf_record_size > files_.inf_size) {
      return leave("USERS.INF record " + std::to_string(c.inf_record) +
                   " is not where the run found it");
    }
  }

  RecordBytes bytes;
  std::array<std::uint8_t, kUsersRecordSize>& users = bytes.users;
  if (Status s = read_exact(*files_.users, "USERS", p.landing.users_offset, users); !s.is_ok()) {
    return s;
  }
  batch_.lay_over(UserFile::kUsers, p.landing.users_offset, users);
  p.level = users[kUsersSecurityOffset];
  std::array<std::uint8_t, kPaddedNameSize>& inf = bytes.inf_name;
  if (inf_known) {
    if (Status s = read_exact(*files_.users_inf, "USERS.INF", p.landing.inf_offset, inf);
        !s.is_ok()) {
      return s;
    }
    batch_.lay_over(UserFile::kUsersInf, p.landing.inf_offset, inf);
  }
  auto now_of = [&](const FieldWrite& w) -> std::span<const std::uint8_t> {
    if (w.file == UserFile::kUsersInf) return inf;
    return std::span<const std::uint8_t>(users).subspan(w.offset - p.landing.users_offset,
                                                        w.after.size());
  };

  // The record must still be the user's: a name of the same user (by the
  // board's rule, case aside), as the run left it or as it was.
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    if (c.kinds[i]->width != kPaddedNameSize) continue;
    const FieldWrite& w = c.fields[i];
    const std::span<const std::uint8_t> now = now_of(w);
    auto text = [](std::span<const std::uint8_t> bytes) {
      return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    if (!same_user_name(text(now), text(w.after)) && !same_user_name(text(now), text(w.before)) &&
        !same_user_name(text(now), c.name)) {
      return leave(std::string(c.kinds[i] == &kFields[0] ? "USERS" : "USERS.INF") +
                   " holds another user now");
    }
  }
  const std::string_view name_now(reinterpret_cast<const char*>(users.data()), kPaddedNameSize);
  if (!nodes_) {
    NodeStatusRead read = read_node_status(undo_.paths, undo_.board.node_status_path);
    if (!read.status.is_ok()) return read.status;
    nodes_ = std::move(read.nodes);
  }
  for (std::string_view name : {std::string_view(c.name), without_padding(name_now)}) {
    if (unsigned node = nodes_->node_of(name, c.users_record)) {
      return leave("the user is online at node " + std::to_string(node));
    }
  }

  std::string notes;
  bool changed_since = false;
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    const FieldWrite& w = c.fields[i];
    const FieldKind& kind = *c.kinds[i];
    if (&kind == &kFields[1]) continue;  // the flags: bit 0 is set below, never cleared
    const std::span<const std::uint8_t> now = now_of(w);
    switch (holds(w, now, c.committed && !undo_cut_short_)) {
      case Holds::kBefore:
        break;
      case Holds::kWritten:
      case Holds::kTorn:
        if (&kind == &kFields[2] && !undo_.allow_sysop_level &&
            (w.before[0] >= undo_.board.sysop_level || c.users_record == 1)) {
          notes += "; " + std::string(kind.said) + " would be " +
                   value_text(host_, kind, w.before) + ", the sysop's rights, left as it is";
          changed_since = true;
          break;
        }
        writes.push_back({w.file, w.offset, FieldBytes(now), w.before});
        if (&kind == &kFields[2]) p.level = w.before[0];
        break;
      case Holds::kOther:
        notes += "; " + std::string(kind.said) + " holds " + value_text(host_, kind, now) +
                 " now, left as it is";
        changed_since = true;
        break;
    }
  }
  if (changed_since) ++undo_.left;
  if (writes.empty()) {
    text = changed_since
               ? "Leaving " + who + ":" + notes.substr(1) + ".\n"
               : "Nothing to put back for " + who + ": it holds what it held before the run.\n";
    return Status::ok();
  }
  // A node holding the record must read it again.
  const std::uint8_t flags = users[kUsersFlagsOffset];
  if ((flags & kUsersDirtyFlag) == 0) {
    writes.push_back({UserFile::kUsers,
                      p.landing.users_offset + kUsersFlagsOffset,
                      {flags},
                      {static_cast<std::uint8_t>(flags | kUsersDirtyFlag)}});
  }
  text = (undo_.dry_run ? "Would put back " : "Putting back ") + who +
         (notes.empty() ? "" : ":" + notes.substr(1)) + (undo_.dry_run ? ".\n" : " ..");
  ++undo_.put_back;
  batch_.add(std::move(p), writes);
  planned = true;
  return Status::ok();
}

Status Undo::run() {
  if (!host_.exists(undo_.journal_path)) {
    return refused("The journal " + host_.shown(undo_.journal_path) + " holds no run left to undo");
  }
  JournalRead read;
  if (Status s = read_journal(host_, undo_.journal_path, std::nullopt, read); !s.is_ok()) return s;
  const JournalRun* target = nullptr;
  if (Status s = choose(read, target); !s.is_ok()) return s;
  const std::string id = target->id;
  const std::string started = target->started;
  for (const JournalRun& r : read.runs)
    undo_cut_short_ = undo_cut_short_ || (r.kind == "undo" && r.undoes == id && !r.ended);
  if (Status s = read_journal(host_, undo_.journal_path, id, read); !s.is_ok()) return s;
  const JournalRun* full = nullptr;
  for (const JournalRun& r : read.runs) {
    if (r.id == id) full = &r;
  }
  std::vector<RunChange> changes;
  for (const JournalEntry& e : full->entries) {
    std::optional<RunChange> c = parse_change(e);
    if (!c) {
      return refused("The journal " + host_.shown(undo_.journal_path) + " holds at line " +
                     std::to_string(e.line_number) + " a change orvane does not write");
    }
    changes.push_back(std::move(*c));
  }

  host_.out("Undoing run " + id + " of " + started + ", " + std::to_string(changes.size()) +
            " change(s).\n");
  if (Status s = open_user_files(undo_.paths, undo_.board, files_,
                                 undo_.dry_run ? Access::kRead : Access::kUpdate);
      !s.is_ok()) {
    return s;
  }
  std::vector<std::string> lines;
  std::vector<bool> planned;
  for (std::size_t i = changes.size(); i-- > 0;) {
    std::string text;
    bool p = false;
    if (Status s = plan(changes[i], text, p); !s.is_ok()) return s;
    lines.push_back(std::move(text));
    planned.push_back(p);
  }

  if (!undo_.dry_run) {
    RunStart start;
    start.kind = "undo";
    start.undoes = id;
    start.dat = undo_.dat_argument;
    start.users = undo_.paths.host_path(undo_.board.users_path, PathOrigin::kBoard);
    start.users_inf = undo_.paths.host_path(undo_.board.users_inf_path, PathOrigin::kBoard);
    Journal journal(host_, undo_.journal_path, start);
    // Journaled even when nothing is put back: the run then counts as undone.
    Status s = journal.start();
    if (s.is_ok()) {
      s = journal.changes(batch_.changes().size(),
                          [&](std::size_t i) { return journal_change(batch_, i); });
    }
    for (std::size_t i = 0; s.is_ok() && i < batch_.changes().size(); ++i)
      s = write_fields(files_, batch_.writes(i));
    if (s.is_ok()) s = sync_user_files(files_);
    if (!s.is_ok()) {
      std::string text;
      for (const std::string& line : lines)
        text += line.back() == '\n' ? line : line + "\n";
      host_.out(text.substr(0, text.size() - 1));
      return s;
    }
    journal.committed(batch_.changes().size());
    if (Status e = journal.end(
            {{"put_back", std::to_string(undo_.put_back)}, {"left", std::to_string(undo_.left)}});
        !e.is_ok()) {
      s = e;
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
      host_.out(planned[i] ? lines[i] + "Complete!\n" : lines[i]);
    if (!s.is_ok()) return s;
  } else {
    for (const std::string& line : lines)
      host_.out(line);
  }
  host_.out("Finished!, " + std::to_string(undo_.put_back) + " change(s) " +
            (undo_.dry_run ? "would be " : "") + "put back, " + std::to_string(undo_.left) +
            " left as they are.\n");
  if (undo_.dry_run) host_.out("Dry run: nothing was written.\n");
  return Status::ok();
}

}  // namespace

Status undo_run(UndoRun& undo) {
  return Undo(undo).run();
}

}  // namespace orvane
