#include "commands/field_run.h"

namespace orvane {

Status refused_run(const std::string& why) {
  return Status::failure("\n" + why + ", Exiting Orvane...\n");
}

Status commit_field_run(Host& host, const Batch& batch, UserFiles& files, const RunStart& start,
                        const std::string& journal_path, bool dry_run, bool start_always,
                        const FieldRunLines& lines, const FieldRunTelling& telling) {
  Journal journal(host, dry_run ? "" : journal_path, start);
  BoardCommitter board(nullptr, journal);
  DryCommitter dry;
  Committer& committer = dry_run ? static_cast<Committer&>(dry) : board;
  std::vector<Outcome> outcomes;
  Status s = start_always ? journal.start() : Status::ok();
  if (s.is_ok() && !batch.empty()) {
    CommitFailure failure;
    s = committer.commit(batch, files, outcomes, failure);
  }
  if (!s.is_ok()) {
    std::string text;
    for (std::size_t i = 0; i < lines.texts.size(); ++i) {
      const std::string line =
          lines.planned[i] ? telling.planned_line(lines.texts[i], std::nullopt) : lines.texts[i];
      text += line.back() == '\n' ? line : line + "\n";
    }
    host.out(text.substr(0, text.size() - 1));
    return s;
  }
  Status ended = journal.end(
      {{telling.count, std::to_string(telling.changed)}, {"left", std::to_string(telling.left)}});
  for (std::size_t i = 0; i < lines.texts.size(); ++i) {
    host.out(lines.planned[i] ? telling.planned_line(lines.texts[i], outcomes[*lines.planned[i]])
                              : lines.texts[i]);
  }
  if (!ended.is_ok()) return ended;
  host.out("Finished!, " + std::to_string(telling.changed) + " change(s) " +
           (dry_run ? "would be " : "") + telling.done + ", " + std::to_string(telling.left) +
           " left as they are.\n");
  if (dry_run) host.out(kDryRunNote);
  return Status::ok();
}

}  // namespace orvane
