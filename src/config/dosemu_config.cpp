/*
 * Builds the drive map of a dosemu2 set-up in two passes over one shared map. The configuration
 * files are read first, a later file overriding an earlier one setting by setting, and the
 * $_hdimage value hands out letters from C on. Only then are the start-up files in C's directory
 * searched for LREDIR commands, which add, replace or delete drives in that map, so the order
 * cannot be turned round. What cannot be resolved to a host directory DOS may write is mostly
 * noted instead of mapped.
 */
#include "config/dosemu_config.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace orvane {
namespace {

// The words of a value or a command line: separated by blanks, tabs (and
// for $_hdimage commas), a double-quoted run one word.
std::vector<std::string> split(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  std::string word;
  // any records that a word has begun, so "" gives an empty word while a run of separators gives
  // none. With blank and comma as separators, a "b c",,"" splits into a, b c and an empty word. A
  // quote left open runs to the end of the text.
  bool quoted = false, any = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && separators.find(c) != std::string_view::npos) {
      if (any) out.push_back(std::move(word));
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) out.push_back(std::move(word));
  return out;
}

// The value of `$_name = "..."` lines in a dosemu2 configuration's text: the
// last one, with the line it stands on; nullopt when none sets it.
std::optional<std::pair<std::string, std::size_t>> setting(std::string_view text,
                                                           std::string_view name) {
  std::optional<std::pair<std::string, std::size_t>> found;
  const std::vector<std::string_view> lines = trimmed_lines(text);
  for (std::size_t number = 1; number <= lines.size(); ++number) {
    std::string_view line = lines[number - 1];
    if (line.rfind(name, 0) != 0) continue;
    line.remove_prefix(name.size());
    const std::size_t eq = line.find_first_not_of(" \t");
    // A longer name with the same start ends here: looking for $_hdimage, the line $_hdimage2 =
    // "x" has a 2 where the = must be.
    if (eq == std::string_view::npos || line[eq] != '=') continue;
    std::string_view value = line.substr(eq + 1);
    const std::size_t hash = value.find('#');
    // A # inside the quotes is the value's.
    if (hash != std::string_view::npos && value.find('"') > hash) value = value.substr(0, hash);
    // Without quotes the value keeps the blanks after the =, which does no harm because the
    // callers pass it through split.
    const std::size_t open = value.find('"'), close = value.rfind('"');
    if (open != std::string_view::npos && close > open) {
      value = value.substr(open + 1, close - open - 1);
    }
    found = std::pair(std::string(value), number);
  }
  return found;
}

// True when `path` is `prefix` or lies below it.
bool lies_below(const std::string& path, std::string prefix) {
  // A prefix written /srv/ must also match /srv itself; the size test keeps the root from becoming
  // empty.
  while (prefix.size() > 1 && prefix.back() == '/')
    prefix.pop_back();
  if (prefix == "/") return true;
  // The slash after the prefix is required, so /srv/bbs covers /srv/bbs/files but not /srv/bbs2.
  return path == prefix || (path.rfind(prefix, 0) == 0 && path[prefix.size()] == '/');
}

// Gives letters to the entries of one $_hdimage value, next_ being the letter the next drive gets.
// Letters depend on every entry before them, so the first false from place ends the whole reading;
// drives already mapped stay. The host, directory and map are held by reference and must outlive
// the reader.
class HdimageReader {
 public:
  HdimageReader(Host& host, const std::string& dir, DriveMap& map)
      : host_(host), dir_(dir), map_(map) {}

  void read(const std::string& value, const std::string& origin);

 private:
  void note(char letter, const std::string& why) {
    map_.notes.push_back(origin_ + ": " + (letter ? std::string("drive ") + letter + ": " : "") +
                         why + "; left out");
  }
  // One directory or image of an entry; false when the letters after it
  // are no longer known.
  bool place(const std::string& path, const std::string& flags);

  Host& host_;
  const std::string& dir_;
  DriveMap& map_;
  std::string origin_;
  char next_ = 'C';
};

bool HdimageReader::place(const std::string& path, const std::string& flags) {
  if (next_ > 'Z') return false;
  // The letter is spent before the checks, since a directory that is left out as read-only still
  // occupies it: if D is such a one, the next entry is E.
  const char letter = next_++;
  // A disk may hold several DOS partitions, each with its own letter, so the count can no longer
  // be kept.
  if (path.rfind("/dev/", 0) == 0) {
    note(letter,
         "\"" + path +
             "\" is a disk: its files are not host files, and the letters after it are not known");
    return false;
  }
  // Being listable is the test for a directory; a path that exists but cannot be listed is taken
  // for an image.
  if (!host_.list_dir(path)) {
    if (host_.exists(path)) {
      note(letter, "\"" + path +
                       "\" is a disk image: its files are not host files, and the letters after "
                       "it are not known");
    } else {
      note(letter, "\"" + path + "\" is a directory that does not exist (dosemu2 does not start)");
    }
    return false;
  }
  for (const std::string& flag : split(flags, ",")) {
    if (lower_ascii(flag) == "ro") {
      note(letter, "\"" + path + "\" is read-only to DOS (:ro)");
      // True although nothing was mapped: exactly one letter was used, so those that follow are
      // still known.
      return true;
    }
  }
  map_.drives[letter] = {path, origin_};
  return true;
}

void HdimageReader::read(const std::string& value, const std::string& origin) {
  origin_ = origin;
  // The default "+0 +1" shows the path through this loop: +0 puts drive_c of the dosemu directory
  // on C, then +1 is noted at D and ends the reading.
  for (const std::string& entry : split(value, " \t,")) {
    if (entry.empty()) continue;
    if (entry[0] == '+') {
      if (entry == "+0") {
        if (!place(joined(dir_, "drive_c"), "")) return;
        continue;
      }
      note(next_, "\"" + entry +
                      "\" is dosemu2's own commands, of a number of letters not known here; no "
                      "drive after it is mapped");
      return;
    }
    if (entry[0] == '-') {
      // An entry -2 met when D is next moves on to F. Text that is no number reads as 0 and ends
      // the reading, as a count above 26 does.
      const int skip = std::atoi(entry.c_str() + 1);
      if (skip <= 0 || skip > 26) return;
      next_ = static_cast<char>(next_ + skip);
      continue;
    }
    // The first colon parts the path from its flags: games:ro is the directory games, below dir_
    // because it has no leading slash, with the flag ro.
    const std::size_t colon = entry.find(':');
    const std::string name = entry.substr(0, colon);
    const std::string flags = colon == std::string::npos ? "" : entry.substr(colon + 1);
    const std::string path = name[0] == '/' ? name : joined(dir_, name);
    if (path.size() >= 2 && path.substr(path.size() - 2) == "/*") {
      const std::string parent = path.substr(0, path.size() - 2);
      std::vector<std::string> names = host_.list_dir(parent).value_or(std::vector<std::string>{});
      // Letters follow the sorted names, not the order of the listing: with D next, the
      // directories b and a become E and D. A plain file among them stops the reading, as an image
      // would.
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) {
        if (!place(parent + "/" + n, flags)) return;
      }
      continue;
    }
    if (!place(path, flags)) return;
  }
}

}  // namespace

// Applies the LREDIR commands of one start-up file to the map in place, line by line, so each
// command sees what earlier lines and files left there. Batch logic such as IF or GOTO is not
// followed.
void parse_lredir_lines(std::string_view text, const std::string& file,
                        std::string_view lredir_paths, const std::string& home, DriveMap& map) {
  const std::vector<std::string> allowed = split(lredir_paths, " \t,:");
  const std::vector<std::string_view> lines = trimmed_lines(text);
  for (std::size_t number = 1; number <= lines.size(); ++number) {
    std::string_view line = lines[number - 1];
    if (!line.empty() && line[0] == '@') line.remove_prefix(1);
    const std::vector<std::string> w = split(line, " \t");
    if (w.empty()) continue;
    std::string command = lower_ascii(w[0]);
    // The command may be given with its directory: C:\DOSEMU\LREDIR.COM is cut to lredir.com.
    const std::size_t cut = command.find_last_of("\\/:");
    if (cut != std::string::npos) command.erase(0, cut + 1);
    if (command != "lredir" && command != "lredir.com" && command != "lredir.exe") continue;
    const std::string origin = file + " line " + std::to_string(number);
    auto leave_out = [&](char letter, const std::string& why) {
      map.notes.push_back(origin + ": " + (letter ? std::string("drive ") + letter + ": " : "") +
                          why + "; left out");
    };
    bool replace = false, other = false;
    std::vector<std::string> plain;
    char deleted = 0;
    for (std::size_t i = 1; i < w.size(); ++i) {
      const std::string option = lower_ascii(w[i]);
      if (option == "-f") {
        replace = true;
      } else if (option == "-d" && i + 1 < w.size()) {
        deleted = letter_of(w[++i]);
      } else if (!option.empty() && option[0] == '-') {
        other = true;  // -R read-only, -C a CD-ROM, -n the next free letter
      } else {
        plain.push_back(w[i]);
      }
    }
    // A deletion takes effect whatever else the line says, and frees the letter for a later LREDIR
    // without -f, including one that $_hdimage had given.
    if (deleted) {
      map.drives.erase(deleted);
      continue;
    }
    if (plain.size() < 2) continue;  // a listing, or LREDIR DEL, which dosemu2 refuses
    const char letter = letter_of(plain[0]);
    if (!letter) continue;
    if (other) {
      leave_out(letter, "a read-only, CD-ROM or next-free-letter redirection");
      continue;
    }
    std::string path = plain[1];
    // The prefixes are 8 and 10 characters long, and what follows must be a host path with forward
    // slashes: LINUX\FS/home/bbs gives /home/bbs, while LINUX\FS\home fails the leading slash test
    // below.
    if (lower_ascii(path).rfind("linux\\fs", 0) == 0) {
      path = path.substr(8);
    } else if (lower_ascii(path).rfind("\\\\linux\\fs", 0) == 0) {
      path = path.substr(10);
    } else if (path == "~" || path.rfind("~/", 0) == 0) {
      path = home + path.substr(1);
    }
    if (path.empty() || path[0] != '/') {
      leave_out(letter, "\"" + plain[1] + "\" is not a host path dosemu2 can redirect");
      continue;
    }
    // Starts as refused, so an empty $_lredir_paths lets no redirection through. A ~ in the list
    // stands for the same home as in the path.
    bool allowed_path = false;
    for (std::string prefix : allowed) {
      if (prefix == "~" || prefix.rfind("~/", 0) == 0) prefix = home + prefix.substr(1);
      allowed_path = allowed_path || (!prefix.empty() && lies_below(path, prefix));
    }
    if (!allowed_path) {
      leave_out(letter, "\"" + path +
                            "\" is not allowed by $_lredir_paths, so dosemu2 refuses it (a DOS "
                            "start-up file, which any DOS program can edit, asked for it)");
      continue;
    }
    if (map.drives.count(letter) && !replace) {
      leave_out(letter, "already in use, and LREDIR without -f leaves it");
      continue;
    }
    map.drives[letter] = {path, origin, true};
  }
}

Status read_dosemu_drives(Host& host, std::string dir, const std::string& home, DriveMap& map) {
  if (dir.empty()) dir = joined(home, ".dosemu");
  // The system-wide file comes first so that the user's can override it. Only one .dosemurc is
  // read: the one in dir if it exists, else the one in the home directory.
  std::vector<std::string> configs = {"/etc/dosemu/dosemu.conf"};
  const std::string rc = joined(dir, ".dosemurc");
  configs.push_back(host.exists(rc) ? rc : joined(home, ".dosemurc"));
  std::pair<std::string, std::string> hdimage = {"+0 +1", "dosemu2's default $_hdimage"};
  std::string lredir_paths, hostfs;
  for (const std::string& conf : configs) {
    if (!host.exists(conf)) continue;
    std::string text;
    if (Status s = read_config_text(host, conf, text); !s.is_ok()) return s;
    // Replaced only when this file sets it, so a user's file that sets one value keeps the
    // system's others. The line is kept along with it for the notes.
    if (auto value = setting(text, "$_hdimage")) {
      hdimage = {value->first, conf + " line " + std::to_string(value->second)};
    }
    if (auto value = setting(text, "$_lredir_paths")) lredir_paths = value->first;
    if (auto value = setting(text, "$_hostfs_drives")) hostfs = value->first;
  }
  HdimageReader(host, dir, map).read(hdimage.first, hdimage.second);
  if (!split(hostfs, " \t,").empty()) {
    map.notes.push_back("$_hostfs_drives \"" + hostfs +
                        "\": its drives take letters after the DOS configuration's, which are "
                        "not known here; left out");
  }
  const auto c = map.drives.find('C');
  // Without a C there is no directory to look for start-up files in, so no LREDIR can be read.
  if (c == map.drives.end()) return Status::ok();
  // The DOS start-up files on C:, in the order they run.
  const std::string c_dir = c->second.dir;
  // The directory was copied out of the map entry because an LREDIR line may replace or delete C
  // while later start-up files are still to be read.
  const std::optional<std::vector<std::string>> names = host.list_dir(c_dir);
  for (const char* startup :
       {"fdconfig.sys", "userhook.sys", "autoexec.bat", "fdauto.bat", "userhook.bat"}) {
    // The host may tell case apart, so AUTOEXEC.BAT and autoexec.bat can both be there; both are
    // then read. A failed read returns at once and leaves the map partly filled.
    for (const std::string& name : names.value_or(std::vector<std::string>{})) {
      if (lower_ascii(name) != startup) continue;
      std::string text;
      if (Status s = read_config_text(host, joined(c_dir, name), text); !s.is_ok()) return s;
      parse_lredir_lines(text, joined(c_dir, name), lredir_paths, home, map);
    }
  }
  return Status::ok();
}

}  // namespace orvane
