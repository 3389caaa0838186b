// A console whose standard output is caught, line by line, instead of
// shown: a run that reports as one JSON object keeps its human lines for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_wrapper.h"

namespace orvane {

class CapturedOut : public ConsoleWrapper {
 public:
  // Keeps at most `max_lines` whole lines; the rest are only counted.
  CapturedOut(HostConsole& inner, std::size_t max_lines)
      : ConsoleWrapper(inner), max_lines_(max_lines) {}

  void out(std::string_view text) override;
  // Nobody reads along: the run never pauses.
  bool out_is_terminal() override { return false; }
  void flush() override {}
  bool out_failed() override { return false; }

  // The lines caught, the last one ended even when its text was not.
  std::vector<std::string> lines();
  std::size_t lines_dropped() const { return dropped_; }

 private:
  std::size_t max_lines_;
  std::vector<std::string> lines_;
  std::string partial_;
  std::size_t dropped_ = 0;
};

}  // namespace orvane
