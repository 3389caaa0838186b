#include "commands/history.h"

#include <nlohmann/json.hpp>

#include "journal/journal_reader.h"

namespace orvane {

Status show_history(HostPaths& paths, const std::string& journal_path, const BoardPaths* board,
                    nlohmann::json* json) {
  Host& host = paths.host();
  const std::string label = host.shown(journal_path);
  if (json)
    *json = {
        {"journal", label}, {"runs", nlohmann::json::array()}, {"torn_line", 0}, {"stray_line", 0}};
  if (!host.exists(journal_path)) {
    host.out("No run is journaled in " + label + ".\n");
    return Status::ok();
  }
  JournalRead read;
  if (Status s = read_journal(host, journal_path, std::nullopt, read); !s.is_ok()) return s;
  std::string users;
  if (board) users = journal_text(paths.host_path(board->users_path, PathOrigin::kBoard));
  const std::vector<bool> undone = undone_runs(read);
  std::string text;
  for (std::size_t i = 0; i < read.runs.size(); ++i) {
    const JournalRun& r = read.runs[i];
    text += r.id + "  " + r.started + "  ";
    if (r.kind == "undo") {
      text += "undo of " + r.undoes + ", " + std::to_string(r.changes) + " change(s) put back";
    } else {
      text += (r.kind == "reapply" ? "reapply, " : "") + std::to_string(r.committed) +
              " change(s) applied";
    }
    if (r.kind != "undo" && r.changes > r.committed) {
      text += ", " + std::to_string(r.changes - r.committed) + " more journaled";
    }
    text += r.ended ? ", ended" : ", cut short";
    if (r.spoilt_line != 0) {
      text += ", spoilt at line " + std::to_string(r.spoilt_line) + " (" + r.spoilt_why + ")";
    }
    if (undone[i]) text += ", undone";
    if (board && r.users != users) text += ", another board's";
    text += "\n";
    if (json) {
      (*json)["runs"].push_back({{"id", r.id},
                                 {"started", r.started},
                                 {"kind", r.kind},
                                 {"undoes", r.undoes},
                                 {"applied", r.kind == "undo" ? r.changes : r.committed},
                                 {"journaled", r.changes},
                                 {"ended", r.ended},
                                 {"undone", static_cast<bool>(undone[i])},
                                 {"other_board", board && r.users != users},
                                 {"spoilt_line", r.spoilt_line}});
    }
  }
  if (json) {
    (*json)["torn_line"] = read.torn_line;
    (*json)["stray_line"] = read.stray_line;
  }
  if (read.runs.empty()) text = "No run is journaled in " + label + ".\n";
  if (read.torn_line != 0) {
    text += "Line " + std::to_string(read.torn_line) +
            " was cut short as it was written, by a crash, and does not count.\n";
  }
  if (read.stray_line != 0) {
    text += "Line " + std::to_string(read.stray_line) +
            " is damaged or of no run the journal holds, and does not count.\n";
  }
  host.out(text);
  return Status::ok();
}

}  // namespace orvane
