#include "config/emulator_drives.h"

#include <algorithm>
#include <cstring>

namespace orvane {
namespace {

// More than any emulator's configuration holds.
constexpr std::uint64_t kMaxEmulatorConfigBytes = 1024 * 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The lines of a text, LF-ended (a CR before it aside), without their
// leading and trailing blanks; line n is element n - 1.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    lines.push_back(trim(text.substr(0, lf)));
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  }
  return lines;
}

// The words of a command line, a double-quoted run one word without its quotes.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      ++i;
    if (i >= line.size()) break;
    std::string word;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      if (line[i] == '"') {
        const std::size_t end = line.find('"', i + 1);
        word.append(
            line.substr(i + 1, (end == std::string_view::npos ? line.size() : end) - i - 1));
        i = end == std::string_view::npos ? line.size() : end + 1;
      } else {
        word += line[i++];
      }
    }
    out.push_back(std::move(word));
  }
  return out;
}

// A drive letter as a command names it: "c", "C" or "C:".
std::optional<char> letter_of(std::string_view word) {
  if (word.size() == 2 && word[1] == ':') word = word.substr(0, 1);
  if (word.size() != 1) return std::nullopt;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  if (c < 'A' || c > 'Z') return std::nullopt;
  return c;
}

std::string directory_of(const std::string& file) {
  const std::size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
}

std::string joined(const std::string& dir, const std::string& path) {
  if (path.empty() || path == ".") return dir;
  return dir.back() == '/' ? dir + path : dir + "/" + path;
}

Status read_text(Host& host, const std::string& path, std::string& text) {
  OpenResult opened = host.open_file(path, Access::kRead);
  if (!opened.file) {
    return io_failure("opening", host.shown(path),
                      opened.reason.empty() ? std::strerror(opened.error) : opened.reason);
  }
  std::uint64_t size = 0;
  if (Status s = file_size(*opened.file, host.shown(path), size); !s.is_ok()) return s;
  std::vector<std::uint8_t> bytes(std::min(size, kMaxEmulatorConfigBytes));
  if (Status s = read_exact(*opened.file, host.shown(path), 0, bytes); !s.is_ok()) return s;
  text.assign(bytes.begin(), bytes.end());
  return Status::ok();
}

std::string home_of(Host& host) {
  return host.env("HOME").value_or("");
}

}  // namespace

DriveMap parse_dosbox_config(std::string_view text, const std::string& file,
                             const std::string& home) {
  DriveMap map;
  bool autoexec = false;
  const std::vector<std::string_view> lines = trimmed_lines(text);
  for (std::size_t number = 1; number <= lines.size(); ++number) {
    std::string_view line = lines[number - 1];
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      const std::size_t end = line.find(']');
      autoexec = end != std::string_view::npos && lower(line.substr(1, end - 1)) == "autoexec";
      continue;
    }
    if (!autoexec) continue;
    if (line[0] == '@') line.remove_prefix(1);
    const std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    const std::string command = lower(w[0]);
    const std::string origin = file + " line " + std::to_string(number);
    if (command == "imgmount") {
      map.notes.push_back(origin +
                          ": IMGMOUNT mounts a disk image, not a host directory; left out");
      continue;
    }
    if (command != "mount") continue;
    // Options may stand anywhere; some take a value.
    std::vector<std::string> plain;
    bool unmount = false, relative_to_file = false;
    for (std::size_t i = 1; i < w.size(); ++i) {
      const std::string option = lower(w[i]);
      if (option.empty() || option[0] != '-') {
        plain.push_back(w[i]);
      } else if (option == "-u") {
        unmount = true;
      } else if (option == "-pr") {
        relative_to_file = true;
      } else if (option == "-t" || option == "-label" || option == "-freesize" ||
                 option == "-size" || option == "-usecd") {
        ++i;
      }
    }
    if (plain.empty()) continue;
    const std::optional<char> letter = letter_of(plain[0]);
    if (!letter) continue;
    if (unmount) {
      map.drives.erase(*letter);
      continue;
    }
    if (plain.size() < 2) continue;
    std::string path = plain[1];
    if (path == "~" || path.rfind("~/", 0) == 0) path = home + path.substr(1);
    if (relative_to_file && path[0] != '/') {
      path = joined(directory_of(file), path);
    } else if (path[0] != '/') {
      map.notes.push_back(origin + ": drive " + std::string(1, *letter) + ": is \"" + path +
                          "\", relative to the directory DOSBox starts in, which is not known; "
                          "left out");
      map.drives.erase(*letter);
      continue;
    }
    map.drives[*letter] = {path, origin};
  }
  return map;
}

void parse_lredir_lines(std::string_view text, const std::string& file, DriveMap& map) {
  const std::vector<std::string_view> lines = trimmed_lines(text);
  for (std::size_t number = 1; number <= lines.size(); ++number) {
    std::string_view line = lines[number - 1];
    if (!line.empty() && line[0] == '@') line.remove_prefix(1);
    const std::vector<std::string> w = words(line);
    // LREDIR X: PATH, or the older LREDIR X: LINUX\FS/PATH, after any path to it.
    if (w.size() < 3) continue;
    std::string command = lower(w[0]);
    command = command.substr(
        command.find_last_of("\\/:") == std::string::npos ? 0 : command.find_last_of("\\/:") + 1);
    if (command != "lredir" && command != "lredir.com" && command != "lredir.exe") continue;
    const std::optional<char> letter = letter_of(w[1]);
    if (!letter) continue;
    std::string path = w[2];
    if (lower(path).rfind("linux\\fs", 0) == 0) path = path.substr(8);
    if (path.empty() || path[0] != '/') continue;
    map.drives[*letter] = {path, file + " line " + std::to_string(number)};
  }
}

std::vector<std::string> dosbox_default_configs(Host& host) {
  const std::string home = home_of(host);
  const std::string config = host.env("XDG_CONFIG_HOME").value_or(home + "/.config");
  std::vector<std::string> files = {"dosbox.conf", home + "/.dosbox/dosbox-0.74-3.conf",
                                    config + "/dosbox/dosbox-staging.conf"};
  // DOSBox-X keeps one file per version: the newest name.
  if (std::optional<std::vector<std::string>> names = host.list_dir(config + "/dosbox-x")) {
    std::vector<std::string> x;
    for (const std::string& name : *names) {
      if (name.rfind("dosbox-x-", 0) == 0 && name.size() > 5 &&
          name.substr(name.size() - 5) == ".conf") {
        x.push_back(name);
      }
    }
    std::sort(x.begin(), x.end());
    if (!x.empty()) files.push_back(config + "/dosbox-x/" + x.back());
  }
  return files;
}

Status read_dosbox_drives(Host& host, std::string file, DriveMap& map) {
  if (file.empty()) {
    for (const std::string& candidate : dosbox_default_configs(host)) {
      if (host.exists(candidate)) {
        file = candidate;
        break;
      }
    }
    if (file.empty()) {
      return Status::failure(
          "\nNo DOSBox configuration found (dosbox.conf here, or the emulator's own in your home); "
          "name it with --dosbox=FILE, Exiting Orvane...\n");
    }
  }
  std::string text;
  if (Status s = read_text(host, file, text); !s.is_ok()) return s;
  DriveMap read = parse_dosbox_config(text, file, home_of(host));
  for (auto& [letter, source] : read.drives)
    map.drives[letter] = std::move(source);
  map.notes.insert(map.notes.end(), read.notes.begin(), read.notes.end());
  return Status::ok();
}

void parse_hdimage_lines(std::string_view text, const std::string& file, const std::string& dir,
                         Host& host, DriveMap& map) {
  const std::vector<std::string_view> lines = trimmed_lines(text);
  for (std::size_t number = 1; number <= lines.size(); ++number) {
    const std::string_view line = lines[number - 1];
    if (line.rfind("$_hdimage", 0) != 0) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // After C:, each directory takes the next letter; "+N" entries and
    // disk images are not directories of the host.
    std::string value(line.substr(eq + 1));
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    map.drives.clear();
    char letter = 'D';
    for (const std::string& entry : words(value)) {
      std::vector<std::string> dirs;
      const std::string path = entry[0] == '/' ? entry : joined(dir, entry);
      if (path.size() >= 2 && path.substr(path.size() - 2) == "/*") {
        const std::string parent = path.substr(0, path.size() - 2);
        std::vector<std::string> names = host.list_dir(parent).value_or(std::vector<std::string>{});
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
          dirs.push_back(parent + "/" + name);
      } else if (entry[0] != '+') {
        dirs.push_back(path);
      }
      for (const std::string& d : dirs) {
        if (letter > 'Z') break;
        if (d == joined(dir, "drive_c") || !host.list_dir(d)) continue;  // C:, an image
        map.drives[letter++] = {d, file + " line " + std::to_string(number)};
      }
    }
  }
}

Status read_dosemu_drives(Host& host, std::string dir, DriveMap& map) {
  if (dir.empty()) dir = home_of(host) + "/.dosemu";
  const std::string c = joined(dir, "drive_c");
  if (!host.exists(c)) {
    return Status::failure(
        "\nThe dosemu2 drive C: " + host.shown(c) +
        " does not exist; name the set-up with --dosemu=DIR, Exiting Orvane...\n");
  }
  map.drives['C'] = {c, "dosemu2 " + host.shown(dir)};
  // The configuration's $_hdimage: the last file that sets it wins.
  for (const std::string& conf : {std::string("/etc/dosemu/dosemu.conf"), joined(dir, "dosemurc"),
                                  joined(dir, ".dosemurc")}) {
    if (!host.exists(conf)) continue;
    std::string text;
    if (Status s = read_text(host, conf, text); !s.is_ok()) return s;
    DriveMap from_file;
    parse_hdimage_lines(text, conf, dir, host, from_file);
    if (from_file.drives.empty()) continue;
    for (char l = 'D'; l <= 'Z'; ++l)
      map.drives.erase(l);
    for (auto& [l, source] : from_file.drives)
      map.drives[l] = std::move(source);
  }
  const std::optional<std::vector<std::string>> names = host.list_dir(c);
  for (const char* startup : {"fdconfig.sys", "autoexec.bat", "fdauto.bat"}) {
    for (const std::string& name : names.value_or(std::vector<std::string>{})) {
      if (lower(name) != startup) continue;
      std::string text;
      if (Status s = read_text(host, joined(c, name), text); !s.is_ok()) return s;
      parse_lredir_lines(text, joined(c, name), map);
    }
  }
  return Status::ok();
}

}  // namespace orvane
