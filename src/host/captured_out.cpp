#include "host/captured_out.h"

namespace orvane {

void CapturedOut::out(std::string_view text) {
  for (;;) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;
    partial_.append(text.substr(0, end));
    if (lines_.size() < max_lines_) {
      lines_.push_back(std::move(partial_));
    } else {
      ++dropped_;
    }
    partial_.clear();
    text.remove_prefix(end + 1);
  }
  // A line longer than any the run writes is kept only in part.
  if (partial_.size() < 64 * 1024) partial_.append(text.substr(0, 64 * 1024 - partial_.size()));
}

std::vector<std::string> CapturedOut::lines() {
  if (!partial_.empty()) out("\n");
  return lines_;
}

}  // namespace orvane
