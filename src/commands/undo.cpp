#include "commands/undo.h"

#include <algorithm>
#include <vector>

#include "board/bytes.h"
#include "board/user_files.h"
#include "board/who_is_on.h"
#include "commands/field_run.h"
#include "journal/change_line.h"
#include "journal/journal.h"
#include "journal/journal_reader.h"
#include "journal/journal_scan.h"
#include "run/batch.h"
#include "run/committer.h"
#include "run/field_plan.h"
#include "run/judge.h"

namespace orvane {
namespace {

// A field as the console names it.
const char* field_words(UserField field) {
  switch (field) {
    case UserField::kName:
      return "the name";
    case UserField::kFlags:
      return "the flags";
    case UserField::kSecurityLevel:
      return "the security level";
    case UserField::kLastConference:
      return "the last conference";
    case UserField::kLastConferenceWide:
      return "the last conference (wide)";
    case UserField::kInfName:
      return "the USERS.INF name";
  }
  return "";
}

// A change of the run, as its journal line gives it.
struct RunChange {
  std::size_t line_number = 0;
  bool committed = false;
  JournalChange change;
};

std::string value_text(Host& host, UserField field, std::span<const std::uint8_t> bytes) {
  const std::size_t width = place_of(field).width;
  if (width == kPaddedNameSize) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return "\"" + host.shown(without_padding(text)) + "\"";
  }
  return std::to_string(width == 2 ? get_u16(bytes, 0) : bytes[0]);
}

// What the runs after the one undone wrote into the records it changed:
// a field a later run (or a re-apply) wrote is that run's now, whatever
// bytes it holds, and an undo leaves it.
class LaterWrites : public JournalEvents {
 public:
  // The runs after `after` of `read` (numbered as a scan from read.from
  // numbers them) of the same user files, into the USERS records
  // `records` (sorted).
  LaterWrites(const JournalRead& read, std::size_t after, std::vector<std::uint64_t> records)
      : read_(read), after_(after), records_(std::move(records)), undone_(undone_runs(read)) {}

  void started(std::size_t, const JournalLineView&) override {}
  bool change_fields() const override { return true; }
  void change(std::size_t run, const JournalLineView& line, std::uint64_t) override {
    const std::size_t ordinal = committed_.change(run);
    if (!counts(run)) return;
    const std::string_view* record = line.find("users_record");
    const std::optional<std::uint64_t> number = record ? parse_number(*record) : std::nullopt;
    if (!number || !std::binary_search(records_.begin(), records_.end(), *number)) return;
    const std::optional<JournalChange> c = decode_change(line, read_.runs[run].escapes);
    if (!c) return;
    for (const FieldWrite& w : c->writes) {
      if (w.field == UserField::kFlags) continue;
      writes_.push_back({{c->users_record, w.field, w.offset}, w.after, run, ordinal, false});
    }
  }
  void unwritten(std::size_t run, std::uint64_t position) override {
    committed_.unwritten(run, position);
  }
  void committed(std::size_t run, std::uint64_t) override { committed_.committed(run); }
  void ended(std::size_t) override {}
  void spoilt(std::size_t, std::size_t, const std::string&) override {}

  // Once the journal is read: which writes committed, by field.
  void finish() {
    for (Later& l : writes_)
      l.committed = committed_.is_committed(l.run, l.ordinal);
    std::stable_sort(writes_.begin(), writes_.end(),
                     [](const Later& a, const Later& b) { return a.key < b.key; });
  }

  // The id of the latest later run that wrote field `w` of USERS record
  // `record`, which holds `now`: in a batch that committed, or in one that
  // did not (a crash) whose bytes stand there; nullptr for none.
  const std::string* wrote(std::uint64_t record, const FieldWrite& w,
                           std::span<const std::uint8_t> now) const {
    const Key key{record, w.field, w.offset};
    const auto [first, last] =
        std::equal_range(writes_.begin(), writes_.end(), Later{key, {}, 0, 0, false},
                         [](const Later& a, const Later& b) { return a.key < b.key; });
    for (auto it = last; it != first;) {
      --it;
      if (it->committed || std::ranges::equal(now, it->after)) return &read_.runs[it->run].id;
    }
    return nullptr;
  }

 private:
  // A later run of the same user files, that no undo put back and that
  // can be trusted.
  bool counts(std::size_t run) const {
    if (run <= after_ || run >= read_.runs.size()) return false;
    const JournalRun& r = read_.runs[run];
    return r.kind != RunKind::kUndo && !undone_[run] && r.spoilt_line == 0 &&
           r.users == read_.runs[after_].users;
  }

  struct Key {
    std::uint64_t record;
    UserField field;
    std::uint64_t offset;
    auto operator<=>(const Key&) const = default;
  };
  struct Later {
    Key key;
    FieldBytes after;
    std::size_t run;      // in journal order: a later write comes after
    std::size_t ordinal;  // its change line in its run
    bool committed;
  };
  const JournalRead& read_;
  std::size_t after_;
  std::vector<std::uint64_t> records_;
  std::vector<bool> undone_;
  CommittedLines committed_;
  std::vector<Later> writes_;
};

// What the fields of a change are to get back.
struct FieldsPutBack {
  std::vector<FieldWrite> writes;
  std::optional<std::uint8_t> level;       // the level put back, when it is
  std::string levels;                      // ", level 30 -> 10" when the level is put back
  std::string notes;                       // "; FIELD: why it is left", each
  bool changed_since = false;              // a field holds another's bytes now
  std::optional<std::size_t> earlier;      // an undo cut short put a field back already
  const std::string* later_run = nullptr;  // a later run wrote a field since
};

class Undo {
 public:
  Undo(const WriteRun& undo, FieldRunDone& done)
      : undo_(undo), done_(done), host_(undo.paths.host()) {}
  Status run();

 private:
  // Reads what the undos of run `id` cut short put back.
  Status read_put_back_earlier(const JournalRead& read, const std::string& id);
  // Whether an undo of this run cut short put `now` back into field `w`
  // of the change's record: the undo it was, or nullopt.
  Status put_back_by(const JournalChange& c, const FieldWrite& w, std::span<const std::uint8_t> now,
                     std::optional<std::size_t>& undo);
  // The run to put back, among those read; nullopt for none.
  std::optional<std::size_t> target_of(const JournalRead& read) const;
  Status choose(const JournalRead& read, const JournalRun*& target);
  // Finds where the changes of the run cut short right before `id` start,
  // when there is one.
  Status read_cut_short(const JournalRead& read, const std::string& id, const JournalRun& target);
  // The change at `at` of the run undone, or the change of the run cut
  // short before it that it stands for.
  Status change_to_put_back(ChangeAt at, RunChange& rc);
  // Commits the batch planned so far, with its lines.
  Status commit_batch(FieldRunCommit& commit, BatchLines& lines);
  // Plans the change's put-back into the batch, or tells why it is left;
  // `text` gets its console line.
  Status plan(const RunChange& c, std::string& text, FieldPlanned& planned);
  // Why the record `now` is no longer the user's the change `c` wrote, in
  // `why`; empty when it still is.
  Status still_the_users(const JournalChange& c, const RecordNow& now, std::string& why);
  // What each field of the change is to get back, and why not.
  Status plan_fields(const RunChange& rc, const RecordNow& now, FieldsPutBack& out);

  const WriteRun& undo_;
  FieldRunDone& done_;
  Host& host_;
  // An undo of this run was cut short: its writes, too, may be torn.
  bool undo_cut_short_ = false;
  // The run cut short just before the run undone, whose changes a re-run
  // found already in place: by BEL.USE block and USERS record.
  std::string cut_short_id_;
  // Its changes, by BEL.USE block and USERS record (the latest of each),
  // sorted: where each starts in the journal.
  std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, ChangeAt>> cut_short_;
  // What undos of this run cut short put back, by USERS record (sorted):
  // where each change line starts, and which undo wrote it.
  struct PutBackEarlier {
    std::uint64_t users_record;
    ChangeAt at;
    std::size_t undo;  // into earlier_undos_
  };
  std::vector<PutBackEarlier> put_back_earlier_;
  std::vector<std::string> earlier_undos_;
  ChangeLines lines_;
  UserFiles files_;
  std::optional<WhoIsOn> who_;
  Batch batch_;
  std::optional<LaterWrites> later_;
};

std::optional<std::size_t> Undo::target_of(const JournalRead& read) const {
  const std::vector<bool> undone = undone_runs(read);
  for (std::size_t i = read.runs.size(); i-- > 0;) {
    const JournalRun& r = read.runs[i];
    if (undo_.run_id ? r.id == *undo_.run_id
                     : (r.kind != RunKind::kUndo && !undone[i] && r.changes > 0)) {
      return i;
    }
  }
  return std::nullopt;
}

Status Undo::choose(const JournalRead& read, const JournalRun*& target) {
  const std::string label = host_.shown(undo_.journal_path);
  target = nullptr;
  if (const std::optional<std::size_t> i = target_of(read)) {
    target = &read.runs[*i];
    if (undo_.run_id && undone_runs(read)[*i]) {
      return refused_run("Run " + target->id + " in " + label + " is undone already");
    }
  }
  if (!target) {
    return refused_run(undo_.run_id
                           ? "The journal " + label + " holds no run " + host_.shown(*undo_.run_id)
                           : "The journal " + label + " holds no run left to undo");
  }
  return refusal_of_source(*target, label, undo_.paths, undo_.board, "put back");
}

Status Undo::plan(const RunChange& rc, std::string& text, FieldPlanned& planned) {
  planned = FieldPlanned::kLeft;
  const JournalChange& c = rc.change;
  const std::string who = host_.shown(c.name) + ", USERS record " + std::to_string(c.users_record);
  auto leave = [&](const std::string& why) {
    text = "Leaving " + who + ": " + why + ".\n";
    return Status::ok();
  };
  // A change line that names nobody cannot be checked against the record.
  if (without_padding(c.name).empty()) return leave("the journal's change names no user");
  RecordNow now;
  std::string why;
  if (Status s = read_record_now(files_, batch_, c, now, why); !s.is_ok()) return s;
  if (!why.empty()) return leave(why);
  if (Status s = still_the_users(c, now, why); !s.is_ok() || !why.empty()) {
    return s.is_ok() ? leave(why) : s;
  }
  // The guard every write asks: the level put back against the sysop's
  // line, then the user on a node under any of the names, or a caller
  // logging in.
  std::uint8_t level_back = now.target.security_now;
  for (const FieldWrite& w : c.writes)
    if (w.field == UserField::kSecurityLevel && w.before.size() > 0) level_back = w.before[0];
  unsigned node = 0;
  if (Status s = guard_field_write(
          {undo_.paths, undo_.board, who_, undo_.allow_sysop_level, "puts it back"}, now, c.name,
          now.name_now, level_back, why, node);
      !s.is_ok() || !why.empty()) {
    return s.is_ok() ? leave(why) : s;
  }
  FieldsPutBack fields;
  if (Status s = plan_fields(rc, now, fields); !s.is_ok()) return s;
  if (fields.writes.empty()) {
    // Each line is counted once: a change left whole, or one with nothing to put back.
    if (!fields.changed_since && !fields.later_run) planned = FieldPlanned::kNothing;
    text =
        fields.later_run && !fields.changed_since
            ? "Leaving " + who + ": run " + *fields.later_run + " wrote it since, left as it is.\n"
        : fields.changed_since ? "Leaving " + who + ":" + fields.notes.substr(1) + ".\n"
        : fields.earlier
            ? "Nothing to put back for " + who + ": undo " + earlier_undos_[*fields.earlier] +
                  ", cut short, put it back already.\n"
            : "Nothing to put back for " + who + ": it holds what it held before the run.\n";
    return Status::ok();
  }
  PlannedChange p;
  p.journal_name = c.name;
  p.landing = now.landing;
  p.level = fields.level.value_or(now.bytes.users[kUsersSecurityOffset]);
  add_dirty_flag(fields.writes, p.landing.users_offset, now.bytes.users[kUsersFlagsOffset]);
  text = who + fields.levels + (fields.notes.empty() ? "" : ":" + fields.notes.substr(1));
  batch_.add(std::move(p), fields.writes);
  planned = FieldPlanned::kPlanned;
  return Status::ok();
}

Status Undo::still_the_users(const JournalChange& c, const RecordNow& now, std::string& why) {
  // The record must still be the user's: a name of the same user (by the
  // board's rule, case aside), as the run left it or as it was.
  for (const FieldWrite& w : c.writes) {
    if (w.field != UserField::kName && w.field != UserField::kInfName) continue;
    const std::span<const std::uint8_t> bytes = now.of(w);
    if (!same_user_name(as_text(bytes), as_text(w.after)) &&
        !same_user_name(as_text(bytes), as_text(w.before)) &&
        !same_user_name(as_text(bytes), c.name)) {
      why = std::string(w.field == UserField::kName ? "USERS" : "USERS.INF") +
            " holds another user now";
      return Status::ok();
    }
  }
  // A change by alias wrote no name: the record must hold the user it held
  // (a line of an earlier version does not say whom; it is undone as then).
  if (c.by_alias && c.holder && !same_user_name(now.name_now, *c.holder)) {
    why = "USERS holds another user now";
  }
  return Status::ok();
}

Status Undo::plan_fields(const RunChange& rc, const RecordNow& now, FieldsPutBack& out) {
  const JournalChange& c = rc.change;
  for (const FieldWrite& w : c.writes) {
    if (w.field == UserField::kFlags) continue;  // bit 0 is set below, never cleared
    const std::span<const std::uint8_t> bytes = now.of(w);
    if (const std::string* by = later_ ? later_->wrote(c.users_record, w, bytes) : nullptr) {
      out.later_run = by;
      out.notes += "; " + std::string(field_words(w.field)) + ": run " + *by +
                   " wrote it since, left as it is";
      continue;
    }
    // A change whose batch may not have committed, or that an undo cut
    // short may have half put back, may hold a mix of its bytes.
    const bool may_be_torn = !rc.committed || undo_cut_short_;
    switch (field_now(w, bytes, FieldRunWay::kPutBack, may_be_torn)) {
      case FieldNow::kAlready:
        break;
      case FieldNow::kFrom:
      case FieldNow::kTorn:
        out.writes.push_back({w.field, w.offset, FieldBytes(bytes), w.before});
        if (w.field == UserField::kSecurityLevel) {
          out.level = w.before[0];
          out.levels = ", level " + std::to_string(bytes[0]) + " -> " + std::to_string(w.before[0]);
        }
        break;
      case FieldNow::kOther: {
        // A user the run changed twice, put back whole by an undo cut short:
        // the later change finds what the first found.
        std::optional<std::size_t> by;
        if (Status s = put_back_by(c, w, bytes, by); !s.is_ok()) return s;
        if (by) {
          out.earlier = by;
          break;
        }
        out.notes += "; " + std::string(field_words(w.field)) + " holds " +
                     value_text(host_, w.field, bytes) + " now, left as it is";
        out.changed_since = true;
        break;
      }
    }
  }
  return Status::ok();
}

Status Undo::read_cut_short(const JournalRead& read, const std::string& id,
                            const JournalRun& target) {
  // A run cut short right before the one undone (a crash, and the re-run
  // after it): its changes stand behind the re-run's.
  for (std::size_t i = 0; i + 1 < read.runs.size(); ++i) {
    const JournalRun& before = read.runs[i];
    if (read.runs[i + 1].id != id || before.kind != RunKind::kRun || before.ended ||
        before.spoilt_line != 0 || before.users != target.users) {
      continue;
    }
    JournalRead earlier;
    if (Status s = read_journal(host_, undo_.journal_path, before.id, earlier, 0, read.from);
        !s.is_ok()) {
      return s;
    }
    cut_short_.clear();
    for (std::size_t k = 0; k < earlier.full.size(); ++k) {
      const ChangeAt at = earlier.full[k];
      std::optional<JournalChange> c;
      std::size_t line = 0;
      if (Status s = lines_.read(at, c, line); !s.is_ok()) return s;
      if (c) cut_short_.push_back({{c->block, c->users_record}, at & ~kCommittedBit});
    }
    // The latest change of each user stands: the last of equal keys.
    std::stable_sort(cut_short_.begin(), cut_short_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, ChangeAt>> latest;
    for (std::size_t k = 0; k < cut_short_.size(); ++k) {
      if (k + 1 == cut_short_.size() || cut_short_[k + 1].first != cut_short_[k].first) {
        latest.push_back(cut_short_[k]);
      }
    }
    cut_short_ = std::move(latest);
    cut_short_id_ = before.id;
  }
  return Status::ok();
}

Status Undo::read_put_back_earlier(const JournalRead& read, const std::string& id) {
  for (const JournalRun& r : read.runs) {
    if (r.kind != RunKind::kUndo || r.undoes != id || r.ended || r.spoilt_line != 0) continue;
    JournalRead undo;
    if (Status s = read_journal(host_, undo_.journal_path, r.id, undo, 0, read.from); !s.is_ok()) {
      return s;
    }
    earlier_undos_.push_back(r.id);
    // Its last batch may have been written before its commit line: a
    // field that holds what it would write is what it wrote.
    for (std::size_t k = 0; k < undo.full.size(); ++k) {
      std::optional<JournalChange> c;
      std::size_t line = 0;
      if (Status s = lines_.read(undo.full[k], c, line); !s.is_ok()) return s;
      if (c)
        put_back_earlier_.push_back({c->users_record, undo.full[k], earlier_undos_.size() - 1});
    }
  }
  std::stable_sort(put_back_earlier_.begin(), put_back_earlier_.end(),
                   [](const auto& a, const auto& b) { return a.users_record < b.users_record; });
  return Status::ok();
}

Status Undo::put_back_by(const JournalChange& c, const FieldWrite& w,
                         std::span<const std::uint8_t> now, std::optional<std::size_t>& undo) {
  undo.reset();
  auto it = std::lower_bound(
      put_back_earlier_.begin(), put_back_earlier_.end(), c.users_record,
      [](const PutBackEarlier& e, std::uint64_t record) { return e.users_record < record; });
  for (; it != put_back_earlier_.end() && it->users_record == c.users_record; ++it) {
    std::optional<JournalChange> put;
    std::size_t line = 0;
    if (Status s = lines_.read(it->at, put, line); !s.is_ok()) return s;
    if (!put) continue;
    for (const FieldWrite& x : put->writes) {
      if (x.field == w.field && x.offset == w.offset && std::ranges::equal(x.after, now)) {
        undo = it->undo;
      }
    }
  }
  return Status::ok();
}

Status Undo::change_to_put_back(ChangeAt at, RunChange& rc) {
  std::optional<JournalChange> c;
  std::size_t line = 0;
  if (Status s = lines_.read(at, c, line); !s.is_ok()) return s;
  if (!c) {
    return refused_run("The journal " + host_.shown(undo_.journal_path) + " holds at line " +
                       std::to_string(line) + " a change orvane does not write");
  }
  rc = RunChange{line, (at & kCommittedBit) != 0, std::move(*c)};
  // A change a re-run found in place (every field already held what it
  // wrote) was written by the run cut short before it: that run's change is
  // the one to put back, in this undo.
  const bool in_place =
      std::all_of(rc.change.writes.begin(), rc.change.writes.end(), [](const FieldWrite& w) {
        return std::equal(w.before.begin(), w.before.end(), w.after.begin());
      });
  const std::pair key(rc.change.block, rc.change.users_record);
  const auto earlier = std::lower_bound(cut_short_.begin(), cut_short_.end(), key,
                                        [](const auto& e, const auto& k) { return e.first < k; });
  if (!in_place || earlier == cut_short_.end() || earlier->first != key) return Status::ok();
  if (Status s = lines_.read(earlier->second, c, line); !s.is_ok()) return s;
  if (c) rc = RunChange{line, false, std::move(*c)};
  return Status::ok();
}

Status Undo::commit_batch(FieldRunCommit& commit, BatchLines& lines) {
  // Journaled even when nothing is put back: the run then counts as undone.
  if (Status s = commit.start(); !s.is_ok()) return s;
  return commit.commit(batch_, lines);
}

Status Undo::run() {
  if (!host_.exists(undo_.journal_path)) {
    return refused_run("The journal " + host_.shown(undo_.journal_path) +
                       " holds no run left to undo");
  }
  ChangesAt changes;
  std::string id;
  std::string started;
  // The journal's end, back to the run put back and the one before it
  // (which may have been cut short), and the undos and runs since.
  JournalRead read;
  if (Status s = read_journal_end(host_, undo_.journal_path, std::nullopt, read, 0,
                                  [this](const JournalRead& r) {
                                    const std::optional<std::size_t> i = target_of(r);
                                    return i && *i >= 1 ? 1.0 : 0.0;
                                  });
      !s.is_ok()) {
    return s;
  }
  {
    const JournalRun* target = nullptr;
    if (Status s = choose(read, target); !s.is_ok()) return s;
    id = target->id;
    started = target->started;
    for (const JournalRun& r : read.runs)
      undo_cut_short_ = undo_cut_short_ || (r.kind == RunKind::kUndo && r.undoes == id && !r.ended);
    if (Status s = lines_.open(host_, undo_.journal_path); !s.is_ok()) return s;
    if (Status s = read_cut_short(read, id, *target); !s.is_ok()) return s;
    if (undo_cut_short_) {
      if (Status s = read_put_back_earlier(read, id); !s.is_ok()) return s;
    }
    JournalRead full;
    if (Status s = read_journal(host_, undo_.journal_path, id, full, 0, read.from); !s.is_ok()) {
      return s;
    }
    changes = std::move(full.full);
  }
  // Every change line is read once before anything is written: one that
  // is not as orvane writes it leaves the whole run as it is.
  std::vector<std::uint64_t> records;
  for (std::size_t i = changes.size(); i-- > 0;) {
    RunChange rc;
    if (Status s = change_to_put_back(changes[i], rc); !s.is_ok()) return s;
    records.push_back(rc.change.users_record);
  }
  // What the runs since wrote into those records.
  std::sort(records.begin(), records.end());
  records.erase(std::unique(records.begin(), records.end()), records.end());
  later_.emplace(read, *target_of(read), std::move(records));
  {
    JournalScanEnd scanned;
    if (Status s = scan_journal(host_, undo_.journal_path, *later_, scanned, std::nullopt, nullptr,
                                read.from);
        !s.is_ok()) {
      return s;
    }
    later_->finish();
  }

  host_.out("Undoing run " + id + " of " + started + ", " + std::to_string(changes.size()) +
            " change(s).\n");
  if (Status s = open_user_files(undo_.paths, undo_.board, files_, undo_.access()); !s.is_ok()) {
    return s;
  }
  RunStart start = field_run_start(undo_, RunKind::kUndo);
  start.undoes = id;
  start.undoes_cut_short = cut_short_id_;
  FieldRunCommit commit(undo_, files_, start,
                        {"Putting back", "Would put back", "put back", "put_back", "put back"},
                        done_);
  BatchLines lines;
  const std::size_t bound = std::max<std::size_t>(undo_.limits.changes, 1);
  for (std::size_t i = changes.size(); i-- > 0;) {
    // Asked to stop: the batches written stand, journaled, and the run
    // stays not undone, so that --undo again puts back the rest.
    if (host_.stop_signal() != 0) {
      done_.stopped = true;
      done_.stopped_after_writing = commit.wrote();
      return Status::ok();
    }
    RunChange rc;
    if (Status s = change_to_put_back(changes[i], rc); !s.is_ok()) return s;
    std::string text;
    FieldPlanned planned = FieldPlanned::kLeft;
    if (Status s = plan(rc, text, planned); !s.is_ok()) return s;
    commit.add(lines, text, planned, rc.change.users_record, rc.change.name);
    if (batch_.changes().size() >= bound || lines.size() >= bound) {
      if (Status s = commit_batch(commit, lines); !s.is_ok()) return s;
    }
  }
  if (Status s = commit_batch(commit, lines); !s.is_ok()) return s;
  return commit.finish(done_);
}

}  // namespace

Status undo_run(const WriteRun& undo, FieldRunDone& done) {
  return Undo(undo, done).run();
}

}  // namespace orvane
