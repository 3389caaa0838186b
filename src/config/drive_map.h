// The drive map an emulator's configuration gives: DOS letters to host
// directories, with where each was read and what was left out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/emulator_settings.h"
#include "host/host.h"
#include "host/status.h"

namespace orvane {

struct DriveSource {
  std::string dir;     // the host directory
  std::string origin;  // where it was read: "FILE line N"
  // Defined only by a DOS start-up file, which any DOS program can edit.
  bool dos_side = false;
};

struct DriveMap {
  std::map<char, DriveSource> drives;  // by upper-case letter
  std::vector<std::string> notes;      // what was left out, and why, for standard error
  // Where the configuration could not be known; for --drives.
  std::vector<std::string> unsearched;
  // What the configuration read says besides; nullopt when none was read.
  std::optional<EmulatorSettings> settings;
};

// Text helpers the emulators' readers share.
std::string lower_ascii(std::string_view text);
// `text` without the blanks, tabs, CRs, LFs and form feeds around it.
std::string_view trimmed_blanks(std::string_view text);
// The lines of a text, LF-ended (a CR before it aside), each without the
// blanks, tabs, CRs and form feeds around it; line n is element n - 1.
std::vector<std::string_view> trimmed_lines(std::string_view text);
// A drive letter as a command names it: "c", "C" or "C:"; 0 for none.
char letter_of(std::string_view word);
// `path` below `dir` ("." and "" for `dir` itself).
std::string joined(const std::string& dir, const std::string& path);
// The directory of `file`: "." when it has none.
std::string directory_of(const std::string& file);
// The text of an emulator's configuration file, at most
// kMaxEmulatorConfigBytes of it.
Status read_config_text(Host& host, const std::string& path, std::string& text);

// More than any emulator's configuration holds.
inline constexpr std::uint64_t kMaxEmulatorConfigBytes = 1024 * 1024;

}  // namespace orvane
