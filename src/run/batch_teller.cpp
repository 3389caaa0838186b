#include "run/batch_teller.h"

namespace orvane {

Status commit_and_tell(HostConsole& console, Committer& committer, UserFiles& files, Batch& batch,
                       BatchLines& lines, const PlannedLine& planned_line, std::size_t* done) {
  std::vector<Outcome> outcomes;
  Status s = Status::ok();
  if (!batch.empty()) {
    CommitFailure failure;
    s = committer.commit(batch, files, outcomes, failure);
  }
  std::string text;
  for (std::size_t i = 0; i < lines.texts.size(); ++i) {
    if (!s.is_ok()) {
      const std::string line =
          lines.planned[i] ? planned_line(lines.texts[i], std::nullopt) : lines.texts[i];
      text += line.back() == '\n' ? line : line + "\n";
    } else {
      text += lines.planned[i] ? planned_line(lines.texts[i], outcomes[*lines.planned[i]])
                               : lines.texts[i];
    }
  }
  console.out(s.is_ok() || text.empty() ? text : text.substr(0, text.size() - 1));
  if (done) {
    *done = 0;
    for (const Outcome o : outcomes)
      *done += o == Outcome::kDone;
  }
  batch.clear();
  lines = BatchLines{};
  return s;
}

}  // namespace orvane
