#include "commands/reapply.h"

#include <algorithm>
#include <array>
#include <vector>

#include "board/bytes.h"
#include "board/user_files.h"
#include "board/user_name.h"
#include "board/who_is_on.h"
#include "commands/field_run.h"
#include "commands/written_back.h"
#include "journal/journal.h"
#include "journal/journal_reader.h"
#include "run/batch.h"
#include "run/committer.h"
#include "run/judge.h"

namespace orvane {
namespace {

class Reapply {
 public:
  explicit Reapply(ReapplyRun& reapply) : r_(reapply), host_(reapply.paths.host()) {}
  Status run();

 private:
  // The changes of the run named, in journal order.
  Status changes_of_run(std::vector<JournalChange>& changes, std::string& header);
  // Plans the change's writes into the batch, or tells why it is left;
  // `text` gets its console line, less its end when planned.
  // A change of a reapply cut short may have torn a field: a mix of its
  // bytes before and after counts as before (`torn`).
  Status plan(const JournalChange& c, bool torn, std::string& text, bool& planned);

  ReapplyRun& r_;
  Host& host_;
  UserFiles files_;
  std::optional<WhoIsOn> who_;
  Batch batch_;
};

Status Reapply::changes_of_run(std::vector<JournalChange>& changes, std::string& header) {
  const std::string label = host_.shown(r_.journal_path);
  JournalRead read;
  if (Status s = read_journal(host_, r_.journal_path, r_.run, read); !s.is_ok()) return s;
  const JournalRun* target = nullptr;
  for (const JournalRun& run : read.runs) {
    if (run.id == *r_.run) target = &run;
  }
  if (!target) {
    return refused_run("The journal " + label + " holds no run " + host_.shown(*r_.run));
  }
  if (target->kind == "undo") {
    return refused_run("Run " + target->id + " in " + label +
                       " is an undo; --undo=" + target->undoes + " puts back what it put back");
  }
  const std::string users =
      host_.shown(r_.paths.host_path(r_.board.users_path, PathOrigin::kBoard));
  if (target->users != users) {
    return refused_run("The journal " + label + " is another board's: run " + target->id +
                       " wrote " + target->users + ", PCBoard.DAT names " + users);
  }
  for (const JournalEntry& e : target->entries) {
    std::optional<JournalChange> c = decode_change(e.line);
    if (!c) {
      return refused_run("The journal " + label + " holds at line " +
                         std::to_string(e.line_number) + " a change orvane does not write");
    }
    changes.push_back(std::move(*c));
  }
  header = "Reapplying run " + target->id + " of " + target->started + ", " +
           std::to_string(changes.size()) + " change(s).\n";
  return Status::ok();
}

Status Reapply::plan(const JournalChange& c, bool torn, std::string& text, bool& planned) {
  planned = false;
  const std::string who = host_.shown(c.name) + ", USERS record " + std::to_string(c.users_record);
  auto leave = [&](const std::string& why) {
    text = "Leaving " + who + ": " + why + ".\n";
    ++r_.left;
    return Status::ok();
  };
  if (c.users_record * kUsersRecordSize > files_.users_size) {
    return leave("the record lies outside USERS now");
  }
  PlannedChange p;
  p.undo_name = c.name;
  p.by_alias = c.by_alias;
  p.landing.users_record = c.users_record;
  p.landing.users_offset = (c.users_record - 1) * kUsersRecordSize;
  p.landing.inf_record = c.inf_record;
  std::array<std::uint8_t, kUsersRecordSize> users;
  if (Status s = read_exact(*files_.users, "USERS", p.landing.users_offset, users); !s.is_ok()) {
    return s;
  }
  batch_.lay_over(UserFile::kUsers, p.landing.users_offset, users);
  std::array<std::uint8_t, kPaddedNameSize> inf = {};
  for (const FieldWrite& w : c.writes) {
    if (w.file() != UserFile::kUsersInf) continue;
    // Only a whole record of USERS.INF as it is now.
    const bool whole = files_.inf_record_size != 0 && w.offset >= files_.inf_first &&
                       (w.offset - files_.inf_first) % files_.inf_record_size == 0 &&
                       w.offset + files_.inf_record_size <= files_.inf_size;
    if (!whole) {
      return leave("USERS.INF record " + std::to_string(c.inf_record) +
                   " is not where the run found it");
    }
    p.landing.inf_offset = w.offset;
    if (Status s = read_exact(*files_.users_inf, "USERS.INF", w.offset, inf); !s.is_ok()) return s;
    batch_.lay_over(UserFile::kUsersInf, w.offset, inf);
  }
  const std::string name_now(without_padding(as_text(std::span(users).first(kPaddedNameSize))));
  if (!c.by_alias && !same_user_name(name_now, c.name))
    return leave("USERS holds another user now");

  if (!who_) {
    WhoIsOnRead read = read_who_is_on(r_.paths, r_.board);
    if (!read.status.is_ok()) return read.status;
    who_ = std::move(read.who);
  }
  for (std::string_view name : {std::string_view(c.name), std::string_view(name_now)}) {
    if (unsigned node = who_->node_of(name, c.users_record)) {
      return leave("the user is online at node " + std::to_string(node));
    }
  }

  std::vector<FieldWrite> writes;
  std::string notes;
  const std::uint8_t level_now = users[kUsersSecurityOffset];
  std::uint8_t level = level_now;
  bool changed_since = false;
  for (const FieldWrite& w : c.writes) {
    if (w.field == UserField::kFlags) continue;  // the dirty flag is set below
    const std::span<const std::uint8_t> now =
        w.file() == UserFile::kUsersInf ? std::span<const std::uint8_t>(inf)
                                        : std::span<const std::uint8_t>(users).subspan(
                                              w.offset - p.landing.users_offset, w.after.size());
    if (std::equal(now.begin(), now.end(), w.after.begin())) continue;  // holds the run's
    bool mix = true;
    for (std::size_t i = 0; i < now.size(); ++i)
      mix = mix && (now[i] == w.before[i] || now[i] == w.after[i]);
    if (!std::equal(now.begin(), now.end(), w.before.begin()) && !(torn && mix)) {
      changed_since = true;  // the sysop's own doing, or another run's
      continue;
    }
    writes.push_back({w.field, w.offset, FieldBytes(now), w.after});
    if (w.field == UserField::kSecurityLevel) level = w.after[0];
  }
  if (writes.empty()) {
    if (changed_since) return leave("it was changed since the run");
    text = "Nothing to reapply for " + who + ": it holds what the run wrote.\n";
    return Status::ok();
  }
  if (!r_.allow_sysop_level) {
    UserTarget target;
    target.users_record = c.users_record;
    target.security_now = level_now;
    if (sysop_line(target, level, r_.board.sysop_level) != SysopLine::kNone) {
      return leave("level " + std::to_string(level_now) + " -> " + std::to_string(level) +
                   " crosses the sysop's line (PCBoard.DAT line 8)");
    }
  }
  // A node holding the record must read it again.
  const std::uint8_t flags = users[kUsersFlagsOffset];
  if ((flags & kUsersDirtyFlag) == 0) {
    writes.push_back({UserField::kFlags,
                      p.landing.users_offset + kUsersFlagsOffset,
                      {flags},
                      {static_cast<std::uint8_t>(flags | kUsersDirtyFlag)}});
  }
  p.level = level;
  text = who + ": level " + std::to_string(level_now) + " -> " + std::to_string(level);
  ++r_.reapplied;
  batch_.add(std::move(p), writes);
  planned = true;
  return Status::ok();
}

// The console line of a change written again, as its outcome tells it.
std::string reapply_line(const std::string& text, std::optional<Outcome> outcome) {
  if (outcome == Outcome::kNotWritten) return "Would reapply " + text + ".\n";
  return "Reapplying " + text + (outcome == Outcome::kDone ? " ..Complete!\n" : " ..");
}

Status Reapply::run() {
  if (!host_.exists(r_.journal_path)) {
    return refused_run("The journal " + host_.shown(r_.journal_path) + " holds no run to reapply");
  }
  if (Status s =
          open_user_files(r_.paths, r_.board, files_, r_.dry_run ? Access::kRead : Access::kUpdate);
      !s.is_ok()) {
    return s;
  }
  std::vector<JournalChange> changes;
  std::vector<bool> torn;  // of each change: its reapply was cut short
  std::string header;
  if (r_.run) {
    if (Status s = changes_of_run(changes, header); !s.is_ok()) return s;
  } else {
    std::vector<WrittenBack> found;
    if (Status s = find_written_back(r_.paths, r_.board, r_.journal_path, files_, found);
        !s.is_ok()) {
      return s;
    }
    for (WrittenBack& w : found) {
      changes.push_back(std::move(w.change));
      torn.push_back(w.cut_short);
    }
    header = "Reapplying " + std::to_string(changes.size()) +
             " change(s) written back since their run.\n";
  }
  host_.out(header);

  FieldRunLines lines;
  torn.resize(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    std::string text;
    bool p = false;
    if (Status s = plan(changes[i], torn[i], text, p); !s.is_ok()) return s;
    lines.add(std::move(text), p ? std::optional(batch_.changes().size() - 1) : std::nullopt);
  }

  RunStart start;
  start.kind = "reapply";
  start.dat = r_.dat_argument;
  start.users = r_.paths.host_path(r_.board.users_path, PathOrigin::kBoard);
  start.users_inf = r_.paths.host_path(r_.board.users_inf_path, PathOrigin::kBoard);
  return commit_field_run(host_, batch_, files_, start, r_.journal_path, r_.dry_run, false, lines,
                          {reapply_line, "reapplied", r_.reapplied, r_.left, "reapplied"});
}

}  // namespace

Status reapply_run(ReapplyRun& reapply) {
  return Reapply(reapply).run();
}

}  // namespace orvane
