/*
 * Holds a batch's console lines in one text and tells them once the commit has succeeded or
 * failed. commit_and_tell() commits first, then has each planned line ended by its change's
 * outcome; after a failure tell_not_written() prints them without outcomes. Planned lines are
 * numbered as they are added, so they must be added in the order of the batch's changes.
 */
#include "run/batch_teller.h"

namespace orvane {

void BatchLines::hold(std::string_view text, std::uint32_t change) {
  text_.append(text);
  held_.push_back({static_cast<std::uint32_t>(text_.size()), change});
}

std::string_view BatchLines::text(std::size_t line) const {
  const std::size_t start = line == 0 ? 0 : held_[line - 1].end;
  return std::string_view(text_).substr(start, held_[line].end - start);
}

std::optional<std::size_t> BatchLines::change(std::size_t line) const {
  if (held_[line].change == kLeft) return std::nullopt;
  return held_[line].change;
}

void BatchLines::clear() {
  text_.clear();
  held_.clear();
  planned_ = 0;
}

void tell_not_written(HostConsole& console, const BatchLines& lines,
                      std::optional<std::size_t> reached, const PlannedLine& planned_line,
                      std::optional<std::string_view> in_hand) {
  std::vector<std::string> told;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::optional<std::size_t> change = lines.change(i);
    if (!change) {
      told.emplace_back(lines.text(i));
      continue;
    }
    told.push_back(planned_line(lines.text(i), *change, std::nullopt).value_or(""));
    // `reached` is a count and `change` an index: with 3 reached, the loop ends after change 2,
    // and lines held after it are not told.
    if (reached && *change + 1 == *reached) break;
  }
  if (in_hand) told.emplace_back(*in_hand);
  std::string text;
  for (std::size_t i = 0; i < told.size(); ++i) {
    text += told[i];
    if (i + 1 < told.size() && (told[i].empty() || told[i].back() != '\n')) text += '\n';
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  console.out(text);
}

Status commit_and_tell(HostConsole& console, Committer& committer, UserFiles* files,
                       const Batch& batch, BatchLines& lines, const PlannedLine& planned_line,
                       std::vector<Outcome>* outcomes, const LineTold& told) {
  std::vector<Outcome> became;
  CommitFailure failure;
  Status s = Status::ok();
  // An empty batch skips the committer, so `files` may be null, and lines of changes left out are
  // still told below.
  if (!batch.empty()) s = committer.commit(batch, *files, became, failure);
  if (!s.is_ok()) {
    tell_not_written(console, lines, failure.reached, planned_line);
  } else {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::optional<std::size_t> change = lines.change(i);
      if (!change) {
        console.out(lines.text(i));
        continue;
      }
      // Relies on a successful commit giving one outcome per change, in the batch's order.
      const Outcome outcome = became[*change];
      if (std::optional<std::string> line = planned_line(lines.text(i), *change, outcome)) {
        console.out(*line);
        if (told) told(outcome);
      }
    }
  }
  if (outcomes) *outcomes = std::move(became);
  // Emptied after a failure too, so that the next batch's planned lines count from 0 again.
  lines.clear();
  return s;
}

}  // namespace orvane
