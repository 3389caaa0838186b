#include "commands/history.h"

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/change_record.h"
#include "journal/journal_reader.h"
#include "journal/journal_scan.h"

namespace orvane {
namespace {

// What a run's lines counted.
struct Counts {
  std::uint64_t changes = 0;    // change lines
  std::uint64_t committed = 0;  // changes marked done, by its commit lines
  // Of a run's: what it applied again (block 0), its batch committed, and
  // since its last commit line.
  std::uint64_t reapplied = 0;
  std::uint64_t reapply_pending = 0;

  void change(bool reapply) {
    ++changes;
    if (reapply) ++reapply_pending;
  }
  void commit(std::uint64_t count) {
    committed += count;
    reapplied += reapply_pending;
    reapply_pending = 0;
  }
};

// A run's change line that applies again what was written back: BEL.USE
// block 0 (the line's first field).
bool reapplies(bool of_a_run, const JournalLineView& line) {
  // The journal writes block 0 for a change its run wrote from the journal.
  return of_a_run && !line.fields.empty() && line.fields.front().first == change_key::kBlock &&
         line.fields.front().second == "0";
}

// What a run's lines counted, into the run as the history tells it.
void keep(JournalRun& r, const Counts& counts, bool ended) {
  r.changes = counts.changes;
  r.committed = counts.committed;
  r.reapplied = counts.reapplied;
  r.ended = ended;
}

// The most runs the first pass keeps whole, so that a journal of no more
// is read once: a megabyte or so.
constexpr std::size_t kKeptRuns = 2000;

// The first pass: what only the whole journal tells of a run (whether it
// is spoilt, whether a later undo put it back, what a run never ended
// counted), in little memory: a few bits a run, and a line an undo; and
// every run whole while they are no more than kKeptRuns.
class Facts : public JournalEvents {
 public:
  explicit Facts(RunIds& ids) : ids_(ids) {}

  void started(std::size_t run, const JournalLineView& line) override {
    if (run < kKeptRuns) {
      kept_.push_back(started_run(line));
    } else {
      kept_.clear();
      kept_.shrink_to_fit();
    }
    Open& open = open_[run];
    const StartFields fields = start_fields(line);
    open.undo = fields.kind == RunKind::kUndo;
    open.run = fields.kind == RunKind::kRun;
    if (!open.undo) return;
    for (const std::string_view id : {fields.undoes, fields.undoes_cut_short}) {
      if (id.empty()) continue;
      // An undo can only put back what started before it.
      if (const std::optional<std::size_t> target = ids_.find(id)) open.targets.push_back(*target);
    }
  }
  void change(std::size_t run, const JournalLineView& line, std::uint64_t) override {
    Open& open = open_[run];
    open.counts.change(reapplies(open.run, line));
  }
  void committed(std::size_t run, std::uint64_t changes) override {
    open_[run].counts.commit(changes);
  }
  void ended(std::size_t run) override {
    const Open& open = open_[run];
    if (run < kept_.size()) keep(kept_[run], open.counts, true);
    // An undo with no change line (two lines anyone can append) marks nothing.
    if (open.undo && open.counts.changes > 0) {
      for (const std::size_t target : open.targets)
        undos_.push_back({static_cast<std::uint32_t>(target), static_cast<std::uint32_t>(run)});
    }
    open_.erase(run);
  }
  void spoilt(std::size_t run, std::size_t number, const std::string& why) override {
    spoilt_.emplace(run, std::pair(number, why));
  }

  // Once the journal is read: a run is undone when the latest undo after it
  // that ended, put it back and is not spoilt, is not undone itself.
  void resolve(std::size_t runs) {
    for (const auto& [run, open] : open_) {
      if (run < kept_.size()) keep(kept_[run], open.counts, false);
    }
    undone_.assign(runs, false);
    std::vector<bool> decided(runs, false);
    std::stable_sort(undos_.begin(), undos_.end(),
                     [](const Undo& a, const Undo& b) { return a.undo > b.undo; });
    for (const Undo& u : undos_) {
      if (spoilt_.count(u.undo) || decided[u.target]) continue;
      decided[u.target] = true;
      undone_[u.target] = !undone_[u.undo];
    }
  }

  bool undone(std::size_t run) const { return run < undone_.size() && undone_[run]; }
  // Every run, whole, when the journal holds no more than kKeptRuns; else none.
  const std::vector<JournalRun>& kept() const { return kept_; }
  const std::pair<std::size_t, std::string>* spoilt(std::size_t run) const {
    const auto it = spoilt_.find(run);
    return it == spoilt_.end() ? nullptr : &it->second;
  }
  // What a run that never ended counted, to its last line.
  const Counts* never_ended(std::size_t run) const {
    const auto it = open_.find(run);
    return it == open_.end() ? nullptr : &it->second.counts;
  }

 private:
  struct Open {
    Counts counts;
    bool undo = false;
    bool run = false;                  // of kind "run"
    std::vector<std::size_t> targets;  // for an undo: the runs it puts back
  };
  struct Undo {  // four bytes a run number: a run takes a hundred bytes and more
    std::uint32_t target;
    std::uint32_t undo;
  };

  RunIds& ids_;
  std::map<std::size_t, Open> open_;  // runs not ended yet; at the end, those never ended
  std::vector<Undo> undos_;
  std::map<std::size_t, std::pair<std::size_t, std::string>> spoilt_;
  std::vector<bool> undone_;
  std::vector<JournalRun> kept_;
};

// A run's line of the history, and its object in `json` when given; `users`
// is the board's USERS as the journal writes it, null for none.
void tell_run(Host& host, const Facts& facts, const std::string* users, nlohmann::json* json,
              std::size_t run, const JournalRun& r) {
  const bool undone = facts.undone(run);
  const bool other_board = users && r.users != *users;
  const auto* spoilt = facts.spoilt(run);
  std::string text = r.id + "  " + r.started + "  ";
  if (r.kind == RunKind::kUndo) {
    text += "undo of " + r.undoes + ", " + std::to_string(r.changes) + " change(s) put back";
  } else {
    // As the run's own summary counts: what it applied again apart.
    text += (r.kind == RunKind::kReapply ? "reapply, " : "") +
            std::to_string(r.committed - r.reapplied) + " change(s) applied";
    if (r.reapplied != 0) text += ", " + std::to_string(r.reapplied) + " applied again";
  }
  if (r.kind != RunKind::kUndo && r.changes > r.committed) {
    text += ", " + std::to_string(r.changes - r.committed) + " more journaled";
  }
  text += r.ended ? ", ended" : ", cut short";
  if (spoilt) {
    text += ", spoilt at line " + std::to_string(spoilt->first) + " (" + spoilt->second + ")";
  }
  if (undone) text += ", undone";
  if (other_board) text += ", another board's";
  if (json) {
    (*json)["runs"].push_back(
        {{"id", r.id},
         {"started", r.started},
         {"kind", r.kind ? std::string(run_kind_word(*r.kind)) : std::string()},
         {"undoes", r.undoes},
         {"applied", r.kind == RunKind::kUndo ? r.changes : r.committed - r.reapplied},
         {"reapplied", r.reapplied},
         {"journaled", r.changes},
         {"ended", r.ended},
         {"undone", undone},
         {"other_board", other_board},
         {"spoilt_line", spoilt ? spoilt->first : 0}});
  }
  host.out(text + "\n");
}

// The second pass: each run told in the order runs started, as soon as it
// and every run before it are whole.
class Teller : public JournalEvents {
 public:
  Teller(Host& host, const Facts& facts, const std::string* users, nlohmann::json* json)
      : host_(host), facts_(facts), users_(users), json_(json) {}

  void started(std::size_t run, const JournalLineView& line) override {
    Run& r = live_[run];
    r.run = started_run(line);
    r.of_a_run = r.run.kind == RunKind::kRun;
    if (const Counts* counts = facts_.never_ended(run)) {
      keep(r.run, *counts, false);
      r.whole = true;
    }
    order_.push_back(run);
    tell_whole();
  }
  void change(std::size_t run, const JournalLineView& line, std::uint64_t) override {
    if (Run* r = counting(run)) r->counts.change(reapplies(r->of_a_run, line));
  }
  void committed(std::size_t run, std::uint64_t changes) override {
    if (Run* r = counting(run)) r->counts.commit(changes);
  }
  void ended(std::size_t run) override {
    if (Run* r = counting(run)) {
      keep(r->run, r->counts, true);
      r->whole = true;
    }
    tell_whole();
  }
  void spoilt(std::size_t, std::size_t, const std::string&) override {}

  // Tells what is left, whole or not.
  void finish() {
    while (!order_.empty()) {
      tell(order_.front());
      order_.pop_front();
    }
  }

 private:
  struct Run {
    JournalRun run;
    Counts counts;
    bool of_a_run = false;  // of kind "run"
    bool whole = false;     // nothing of it is left to read
  };

  // The run, while its lines still count.
  Run* counting(std::size_t run) {
    const auto it = live_.find(run);
    return it == live_.end() || it->second.whole ? nullptr : &it->second;
  }
  void tell_whole() {
    while (!order_.empty() && live_.at(order_.front()).whole) {
      tell(order_.front());
      order_.pop_front();
    }
  }
  void tell(std::size_t run);

  Host& host_;
  const Facts& facts_;
  const std::string* users_;  // the board's USERS, as the journal writes it; null for none
  nlohmann::json* json_;
  std::map<std::size_t, Run> live_;
  std::deque<std::size_t> order_;  // started, not yet told
};

void Teller::tell(std::size_t run) {
  tell_run(host_, facts_, users_, json_, run, live_.at(run).run);
  live_.erase(run);
}

}  // namespace

Status show_history(HostPaths& paths, const std::string& journal_path, const BoardPaths* board,
                    nlohmann::json* json) {
  Host& host = paths.host();
  const std::string label = host.shown(journal_path);
  if (json)
    *json = {
        {"journal", label}, {"runs", nlohmann::json::array()}, {"torn_line", 0}, {"stray_line", 0}};
  if (!host.exists(journal_path)) {
    host.out("No run is journaled in " + label + ".\n");
    // Run elsewhere than in Belmarq's directory, the journal is of no board.
    if (!host.exists(kChangeList)) {
      host.out("The current directory, " + host.shown(host.current_dir()) +
               ", holds no BEL.USE: name the board with --board=NAME, or Belmarq's directory "
               "with -C DIR.\n");
    }
    return Status::ok();
  }
  // Read twice when it holds more runs than are kept, so that a journal of
  // any length is told in little memory: the second read goes no further
  // than the first.
  RunIds ids;
  Facts facts(ids);
  JournalScanEnd first;
  if (Status s = scan_journal(host, journal_path, facts, first, std::nullopt, &ids); !s.is_ok()) {
    return s;
  }
  facts.resolve(first.runs);
  std::string users;
  if (board) users = journal_text(paths.host_path(board->users_path, PathOrigin::kBoard));
  if (facts.kept().size() == first.runs) {
    for (std::size_t run = 0; run < first.runs; ++run)
      tell_run(host, facts, board ? &users : nullptr, json, run, facts.kept()[run]);
  } else {
    Teller teller(host, facts, board ? &users : nullptr, json);
    JournalScanEnd second;
    if (Status s = scan_journal(host, journal_path, teller, second, first.size, &ids); !s.is_ok()) {
      return s;
    }
    teller.finish();
  }
  if (json) {
    (*json)["torn_line"] = first.torn_line;
    (*json)["stray_line"] = first.stray_line;
  }
  std::string text;
  if (first.runs == 0) text = "No run is journaled in " + label + ".\n";
  if (first.torn_line != 0) {
    text += "Line " + std::to_string(first.torn_line) +
            " was cut short as it was written, by a crash, and does not count.\n";
  }
  if (first.stray_line != 0) {
    text += "Line " + std::to_string(first.stray_line) +
            " is damaged or of no run the journal holds, and does not count.\n";
  }
  host.out(text);
  return Status::ok();
}

}  // namespace orvane
