// --format=json on every exit: whatever a run printed on standard output
// is held back, and one JSON object printed when it ends: the mode's own
// report, with the exit status; or, for a run that ended before it had
// one (a usage error, a refusal, another run at work), an object of the
// exit status, the cause and the lines it printed.
#pragma once

#include <string>

#include "host/host_wrapper.h"

namespace orvane {

class JsonOnExit : public ConsoleWrapper {
 public:
  explicit JsonOnExit(HostConsole& inner) : ConsoleWrapper(inner) {}

  // Held back, to the last byte a report may hold.
  void out(std::string_view text) override;
  // Told as it comes, and kept for the object's "error".
  void err_at(Priority priority, std::string_view text) override;
  bool out_is_terminal() override { return false; }
  void flush() override {}
  bool out_failed() override { return false; }

  // Prints, on `to`, the one object of a run that ended with `status`;
  // `failed`, when the status is a failure's.
  void print(HostConsole& to, int status, bool failed);

 private:
  std::string out_;
  std::string err_;
};

}  // namespace orvane
