#include "driver/board_settings.h"

#include <sys/stat.h>

#include "host/status.h"

namespace orvane {
namespace {

// More than any board's settings hold.
constexpr std::size_t kMaxSettingsSize = 64 * 1024;

// A board's name as a unit's instance is one: letters, digits and _ . @ -,
// not starting with a dot.
bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string trimmed(std::string_view text) {
  const std::size_t from = text.find_first_not_of(" \t");
  if (from == std::string_view::npos) return "";
  const std::size_t to = text.find_last_not_of(" \t\r");
  return std::string(text.substr(from, to - from + 1));
}

}  // namespace

std::optional<std::string> read_board_settings(Host& host, const std::string& name,
                                               BoardSettings& settings) {
  if (!plain_name(name)) {
    return "orvane: --board=" + host.shown(name) +
           ": a board's name is letters, digits and _ . @ - (the part after orvane@ in its "
           "timer)\n";
  }
  const std::string dir = host.env("ORVANE_CONFIG_DIR").value_or(kBoardSettingsDir);
  const std::string path = dir + "/" + name + ".conf";
  const std::optional<PathMode> mode = host.mode_of(path);
  if (!mode) {
    return "orvane: " + host.shown(path) + " does not exist: the board " + host.shown(name) +
           " has no settings (copy " + host.shown(dir) + "/example.conf)\n";
  }
  if (!S_ISREG(mode->mode) || (mode->uid != 0 && mode->uid != host.effective_uid()) ||
      (mode->mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "orvane: " + host.shown(path) +
           " is not a file of root's or this account's that nobody else may write; its "
           "settings are not read\n";
  }
  OpenResult opened = host.open_file(path, Access::kRead);
  if (!opened.file) {
    return "orvane: " + host.shown(path) + ": " + opened.why() + "\n";
  }
  std::uint64_t size = 0;
  if (Status s = file_size(*opened.file, path, size); !s.is_ok()) return s.message() + "\n";
  if (size > kMaxSettingsSize) return "orvane: " + host.shown(path) + " is too large\n";
  std::string text(static_cast<std::size_t>(size), '\0');
  std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  if (Status s = read_exact(*opened.file, path, 0, bytes); !s.is_ok()) return s.message() + "\n";

  settings = BoardSettings{};
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string line = trimmed(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, eq));
    std::string value = trimmed(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "ORVANE_PCBOARD_DAT") settings.dat = value;
    if (key == "ORVANE_BELMARQ") settings.belmarq = value;
    if (key == "ORVANE_OPTIONS") {
      settings.options.clear();
      for (std::size_t at = 0; at < value.size();) {
        const std::size_t from = value.find_first_not_of(" \t", at);
        if (from == std::string::npos) break;
        const std::size_t to = value.find_first_of(" \t", from);
        settings.options.push_back(value.substr(from, to - from));
        at = to == std::string::npos ? value.size() : to;
      }
    }
    if (key.size() == 14 && key.rfind("ORVANE_DRIVE_", 0) == 0) settings.drives[key] = value;
  }
  return std::nullopt;
}

}  // namespace orvane
