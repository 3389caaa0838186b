/*
 * Turns a board's name into its settings: a name check, a walk down to NAME.conf that opens it, a
 * judgement of the owners and modes met on the way, a size limit, then a line-by-line parse. The
 * order matters: the bytes are read only once the opened file has passed the ownership check, and
 * the first step that fails returns its message. The parser needs no host and works on text alone.
 * It empties the settings before it fills them, so after a parse error they may hold part of a
 * file.
 */
#include "driver/board_settings.h"

#include <sys/stat.h>

#include <cstdio>

#include "host/status.h"

namespace orvane {
namespace {

// Where the boards' settings lie, unless ORVANE_CONFIG_DIR names another place.
constexpr const char* kBoardSettingsDir = ORVANE_CONFIG_DIR;

// More than any board's settings hold.
constexpr std::size_t kMaxSettingsSize = 64 * 1024;

// A board's name as a unit's instance is one: letters, digits and _ . @ -,
// not starting with a dot.
bool plain_name(const std::string& name) {
  // The name becomes part of a path, so with '/' left out and no leading dot it cannot lead out of
  // the settings directory: "../x" and "a/b" both fail.
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The view returned points into the bytes of `text`, so those must outlive it. Only blanks and
// tabs go; a '\r' stays.
std::string_view trimmed(std::string_view text) {
  const std::size_t from = text.find_first_not_of(" \t");
  if (from == std::string_view::npos) return "";
  const std::size_t to = text.find_last_not_of(" \t");
  // `to` is the last character kept, hence the 1 added: " a b " gives from 1, to 3 and the three
  // characters "a b".
  return text.substr(from, to - from + 1);
}

bool is_control(char c) {
  // Where char is signed, a byte of 0x80 or more would compare as negative and count as a control
  // byte; the cast lets accented letters in a path pass.
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

std::string hex_byte(char c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
  return text;
}

constexpr const char* kSettingNames =
    "ORVANE_PCBOARD_DAT, ORVANE_BELMARQ, ORVANE_OPTIONS, ORVANE_DRIVE_<LETTER>";

// Where a setting's value goes; nullptr for a name that is no setting.
std::string* value_of(BoardSettings& settings, std::string_view key, std::string& options) {
  if (key == "ORVANE_PCBOARD_DAT") return &settings.dat;
  if (key == "ORVANE_BELMARQ") return &settings.belmarq;
  if (key == "ORVANE_OPTIONS") return &options;
  // 13 characters of prefix and one capital letter: ORVANE_DRIVE_C is a drive, ORVANE_DRIVE_c and
  // ORVANE_DRIVE_CD are no settings.
  if (key.size() == 14 && key.substr(0, 13) == "ORVANE_DRIVE_" && key[13] >= 'A' &&
      key[13] <= 'Z') {
    // The entry is made here if it is new, under the whole variable name, as SettingsEnv looks it
    // up. Pointers into a std::map stay good when other entries are added.
    return &settings.drives[std::string(key)];
  }
  return nullptr;
}

// The value of a setting as written after its '=', its quotes taken off;
// why not, with the fix, when it cannot be read one way only.
std::optional<std::string> unquoted(std::string_view written, std::string& value) {
  // An empty value comes this way too and is accepted as empty. A quote further in is an ordinary
  // character, since only the first one decides.
  if (written.empty() || (written.front() != '\'' && written.front() != '"')) {
    // Unquoted, taken as it stands: a DOS path's backslashes are its own.
    if (!written.empty() && written.back() == '\\') {
      return "the value ends in a backslash, which systemd took to join the next line to it; "
             "take it away, or put the value in single quotes";
    }
    // Only a '#' after a blank is refused; C:\A#1 passes as it stands.
    if (written.find(" #") != std::string_view::npos ||
        written.find("\t#") != std::string_view::npos) {
      return "a '#' after a blank in the value, which starts no comment there; put a comment "
             "on a line of its own";
    }
    value = written;
    return std::nullopt;
  }
  const char quote = written.front();
  // The first quote of the same kind closes the value; the other kind may stand inside it.
  const std::size_t close = written.find(quote, 1);
  if (close == std::string_view::npos) {
    return std::string("the value's ") + (quote == '\'' ? "single" : "double") +
           " quote is not closed on its line; close it there";
  }
  if (!trimmed(written.substr(close + 1)).empty()) {
    return "text follows the value's closing quote; put a comment on a line of its own";
  }
  value = written.substr(1, close - 1);
  // Between double quotes systemd takes \\ \" \$ \` as escapes.
  if (quote == '"') {
    // The pairs are only looked for, never unescaped, so a value that passes is the very text
    // between its quotes: "C:\PCB" is kept as C:\PCB, while "C:\\PCB" is refused.
    for (std::size_t i = 0; i + 1 < value.size(); ++i) {
      const char next = value[i + 1];
      if (value[i] == '\\' && (next == '\\' || next == '$' || next == '`')) {
        return std::string("a backslash before ") + next +
               " between double quotes, which systemd took as an escape; put the value in "
               "single quotes, as it is to be read";
      }
    }
  }
  return std::nullopt;
}

// ORVANE_OPTIONS: options split at blanks, as systemd splits $ORVANE_OPTIONS.
std::vector<std::string> split_at_blanks(std::string_view value) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < value.size();) {
    const std::size_t from = value.find_first_not_of(" \t", at);
    if (from == std::string_view::npos) break;
    // The last word has no blank after it, so the search gives npos, which min turns into the
    // text's end. "-n  --quiet" yields 0 to 2, then 4 to 11. Quotes mean nothing here, so an
    // option's own value cannot hold a blank.
    const std::size_t to = std::min(value.find_first_of(" \t", from), value.size());
    words.emplace_back(value.substr(from, to - from));
    at = to;
  }
  return words;
}

std::string owner_text(Host& host, std::uint32_t uid) {
  return host.user_name(uid).value_or("uid " + std::to_string(uid));
}

// Why the settings walked to, read by a run as `uid`, are not to be
// trusted: root's run reads only root's, an account's run root's or its
// own, and nobody else may write the file or move it away. A directory
// of root's with the sticky bit (/tmp) keeps its entries to their owners.
std::optional<std::string> untrusted(Host& host, const std::vector<WalkedEntry>& way,
                                     std::uint32_t uid) {
  const std::string who = uid == 0 ? "root" : owner_text(host, uid);
  const std::string owners = uid == 0 ? "root's" : "root's or " + who + "'s";
  // The last entry of `way` is the file itself and those before it are directories. The first
  // entry that breaks the rule ends the walk with a refusal.
  for (std::size_t i = 0; i < way.size(); ++i) {
    const PathMode& mode = way[i].mode;
    const bool file = i + 1 == way.size();
    const bool owned = mode.uid == 0 || mode.uid == uid;
    const bool others_write = (mode.mode & (S_IWGRP | S_IWOTH)) != 0;
    // Only directories are excused: /tmp, root's with mode 1777, passes, but a file others may
    // write is refused even when root owns it.
    const bool kept = !file && (mode.mode & S_ISVTX) != 0 && mode.uid == 0;
    if (owned && (!others_write || kept)) continue;
    const std::string shown = host.shown(way[i].path);
    std::string fix;
    // Both repairs are told when both are needed: a directory of a stranger's with mode 0777 gives
    // "chown root: DIR; chmod go-w DIR".
    if (!owned) fix = "chown root: " + shown;
    if (others_write) fix += (fix.empty() ? "" : "; ") + std::string("chmod go-w ") + shown;
    const std::string is = shown + " (owner " + owner_text(host, mode.uid) + ", mode " +
                           permission_text(mode.mode) + ")";
    const std::string rule = "a run as " + who + " takes its settings only from " +
                             (file ? "a file" : "directories") + " of " + owners +
                             " that nobody else may write";
    if (file) return "orvane: " + is + ": " + rule + "; they are not read (" + fix + ")\n";
    return "orvane: " + host.shown(way.back().path) + " lies in " + is +
           ", which another account may change: " + rule + "; they are not read (" + fix + ")\n";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_board_settings(std::string_view text, BoardSettings& settings) {
  // Whatever the caller had in `settings` is dropped, so nothing of an earlier board mixes with
  // this one.
  settings = BoardSettings{};
  std::string options;
  bool has_options = false;
  std::size_t number = 0;
  for (std::string_view rest = text; !rest.empty();) {
    ++number;
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The newline goes with its line; a last line without one takes all that is left, which ends
    // the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::string at = "line " + std::to_string(number) + ": ";
    // A file saved with DOS line ends would otherwise fail, as the '\r' would count as a control
    // byte in the value.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) return at + "a NUL byte; the file is not text";
    // Trimming comes before the backslash checks, so a backslash followed only by blanks also
    // counts as ending the line.
    line = trimmed(line);
    if (line.empty()) continue;
    if (line.front() == '#' || line.front() == ';') {
      if (line.back() == '\\') {
        return at +
               "the comment ends in a backslash, which systemd took to join the next line to "
               "it; take the backslash away";
      }
      continue;
    }
    // The first '=' divides the line, so ORVANE_OPTIONS=--dosbox=FILE keeps "--dosbox=FILE" whole
    // as its value. Blanks around it are trimmed from both sides.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return at + "no '=' in it; a setting is NAME=VALUE";
    const std::string_view key = trimmed(line.substr(0, eq));
    std::string* value = value_of(settings, key, options);
    if (value == nullptr) {
      return at + "'" + std::string(key) + "' is not a setting (" + kSettingNames +
             "); take it away";
    }
    const std::string_view written = trimmed(line.substr(eq + 1));
    // The value goes straight to its place, so a setting given twice keeps the later one.
    if (std::optional<std::string> why = unquoted(written, *value)) return at + *why;
    for (const char c : *value) {
      if (is_control(c)) {
        return at + "a control byte (" + hex_byte(c) + ") in the value of " + std::string(key) +
               "; take it away";
      }
    }
    if (value == &options) has_options = true;
  }
  // The split waits for the last line, so a second ORVANE_OPTIONS line replaces the first one's
  // options and does not add to them.
  if (has_options) settings.options = split_at_blanks(options);
  return std::nullopt;
}

std::optional<std::string> read_board_settings(Host& host, const std::string& name,
                                               BoardSettings& settings) {
  if (!plain_name(name)) {
    return "orvane: --board=" + host.shown(name) +
           ": a board's name is letters, digits and _ . @ - (the part after orvane@ in its "
           "timer)\n";
  }
  std::string dir = host.env("ORVANE_CONFIG_DIR").value_or(kBoardSettingsDir);
  // A relative or empty directory is taken from the current one, so that the path walked is
  // absolute.
  if (dir.empty() || dir[0] != '/') dir = host.current_dir() + "/" + dir;
  const std::string path = dir + "/" + name + ".conf";
  std::vector<WalkedEntry> way;
  OpenResult opened = host.open_walked(path, way);
  if (opened.missing()) {
    return "orvane: " + host.shown(path) + " does not exist: the board " + host.shown(name) +
           " has no settings (copy " + host.shown(dir) + "/example.conf)\n";
  }
  if (!opened.file) return "orvane: " + host.shown(path) + ": " + host.shown(opened.why()) + "\n";
  // What was opened is checked, whatever its name says now.
  if (std::optional<std::string> why = untrusted(host, way, host.effective_uid())) return why;
  std::uint64_t size = 0;
  if (Status s = file_size(*opened.file, path, size); !s.is_ok()) return s.message() + "\n";
  // Checked before the buffer is made, so the file's size cannot make the run take more than 64
  // KiB for it: 65536 bytes pass, 65537 do not.
  if (size > kMaxSettingsSize) {
    return "orvane: " + host.shown(path) + " is too large for a board's settings (" +
           std::to_string(size) + " bytes; at most " + std::to_string(kMaxSettingsSize) + ")\n";
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  // The span covers the string's own buffer, so the read fills `text` directly; the string must
  // not be resized until it is done.
  std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  if (Status s = read_exact(*opened.file, path, 0, bytes); !s.is_ok()) return s.message() + "\n";
  if (std::optional<std::string> why = parse_board_settings(text, settings)) {
    return "orvane: " + host.shown(path) + " " + *why + "\n";
  }
  return std::nullopt;
}

}  // namespace orvane
