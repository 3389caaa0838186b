// The emulators' configurations on any bytes: DOSBox's MOUNT commands and
// dosemu2's LREDIR lines. Beyond "no crash": every drive is a letter from A
// to Z, mapped to an absolute host path, with the line it came from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/emulator_drives.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_map(const orvane::DriveMap& map, const std::string& file) {
  for (const auto& [letter, source] : map.drives) {
    check(letter >= 'A' && letter <= 'Z');
    check(!source.dir.empty() && source.dir[0] == '/');
    check(source.origin.rfind(file + " line ", 0) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string file = "/home/sysop/.dosbox/dosbox-0.74-3.conf";
  orvane::DosboxHost host;
  host.home = "/home/sysop";
  // Every absolute path is a directory, so that every form is followed to its end.
  host.kind_of = [](const std::string& path) {
    return path.rfind("/", 0) == 0 ? orvane::PathKind::kDirectory : orvane::PathKind::kMissing;
  };
  host.home_of_user = [](const std::string&) { return std::optional<std::string>("/home/u"); };
  check_map(orvane::parse_dosbox_config(text, file, host), file);
  orvane::DriveMap lredir;
  orvane::parse_lredir_lines(text, "/d/AUTOEXEC.BAT", "/", "/home/sysop", lredir);
  check_map(lredir, "/d/AUTOEXEC.BAT");
  return 0;
}
