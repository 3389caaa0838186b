#include "config/dosbox_config.h"

#include <map>
#include <vector>

namespace orvane {
namespace {

// DOSBox stops at start-up ("Autoexec.bat file overflow") when its
// AUTOEXEC.BAT, the [autoexec] lines each ended with CR LF, passes this.
constexpr std::size_t kMaxAutoexecBytes = 4096;

// The words of a command's arguments as DOSBox splits them: at spaces only
// (a tab is part of a word), a double quote at the start of a word running
// to the next one.
std::vector<std::string> argument_words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ')
      ++i;
    if (i >= text.size()) break;
    std::string word;
    if (text[i] == '"') {
      const std::size_t end = text.find('"', i + 1);
      word = std::string(text.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
      i = end == std::string_view::npos ? text.size() : end + 1;
      while (i < text.size() && text[i] != ' ')
        word += text[i++];
    } else {
      while (i < text.size() && text[i] != ' ')
        word += text[i++];
    }
    out.push_back(std::move(word));
  }
  return out;
}

// The line without what the shell takes for itself: a pipe runs its first
// command only, and a redirection (> >> <) and its file are not arguments.
std::string_view without_redirection(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (!quoted && (line[i] == '|' || line[i] == '>' || line[i] == '<')) {
      line = line.substr(0, i);
      break;
    }
  }
  while (!line.empty() && line.back() == ' ')
    line.remove_suffix(1);
  return line;
}

// The program a command names, as the shell finds it: MOUNT, mount.com,
// Z:\MOUNT.COM are one program.
std::string program_of(std::string_view command) {
  std::string name = lower_ascii(command);
  if (name.rfind("z:\\", 0) == 0) name.erase(0, 3);
  if (name.size() > 4 && name.substr(name.size() - 4) == ".com") name.resize(name.size() - 4);
  return name;
}

class AutoexecReader {
 public:
  AutoexecReader(const std::string& file, const DosboxHost& host) : file_(file), host_(host) {}

  void line(std::size_t number, std::string_view text);
  DriveMap finish(std::size_t autoexec_bytes);

 private:
  std::string origin(std::size_t number) const { return file_ + " line " + std::to_string(number); }
  void leave_out(std::size_t number, char letter, const std::string& why) {
    map_.notes.push_back(origin(number) + ": " +
                         (letter ? std::string("drive ") + letter + ": " : std::string()) + why +
                         "; left out");
  }
  void mount(std::size_t number, const std::vector<std::string>& args);
  // The letter may be DOSBox's from line `number` on, its directory unknown.
  void taken(char letter, std::size_t number) {
    if (letter) uncertain_[letter] = number;
  }

  const std::string& file_;
  const DosboxHost& host_;
  DriveMap map_;
  std::map<char, std::size_t> mounted_at_;  // letters mapped, by the line that did
  std::map<char, std::size_t> uncertain_;   // letters a line left out may have taken
  std::string stopped_;                     // why the lines from here on never run
};

void AutoexecReader::line(std::size_t number, std::string_view text) {
  if (!text.empty() && text[0] == '@') text.remove_prefix(1);
  const std::size_t end = text.find_first_of(" \t");
  const std::string program = program_of(text.substr(0, end));
  const std::string_view rest =
      end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  const bool mounts = program == "mount" || program == "imgmount";
  if (!stopped_.empty()) {
    if (mounts) leave_out(number, 0, "a mount " + stopped_ + ", which DOSBox never runs");
    return;
  }
  if (program == "exit") {
    stopped_ = "after EXIT (line " + std::to_string(number) + ")";
  } else if (program == "goto" || program == "call") {
    stopped_ = "after a " + lower_ascii(program) + " that is not followed (line " +
               std::to_string(number) + ")";
  } else if (program == "if") {
    const std::string condition = lower_ascii(rest);
    if (condition.find("mount") != std::string::npos) {
      leave_out(number, 0, "a mount under an IF that is not followed");
    }
    if (condition.find("goto") != std::string::npos ||
        condition.find("call") != std::string::npos ||
        condition.find("exit") != std::string::npos) {
      stopped_ = "after an IF that is not followed (line " + std::to_string(number) + ")";
    }
  } else if (mounts) {
    const std::string_view args = without_redirection(rest);
    std::vector<std::string> words = argument_words(args);
    if (program == "imgmount") {
      const char letter = words.empty() ? 0 : letter_of(words[0]);
      taken(letter, number);
      leave_out(number, letter, "a disk image: its files are not host files");
    } else if (args.find('%') != std::string_view::npos) {
      const char letter = words.empty() ? 0 : letter_of(words[0]);
      taken(letter, number);
      leave_out(number, letter, "a variable (%...%) whose value is not known");
    } else {
      mount(number, words);
    }
  }
}

void AutoexecReader::mount(std::size_t number, const std::vector<std::string>& args) {
  std::vector<std::string> plain;  // the letter and the path
  std::string type = "dir";
  bool unmount = false, relative_to_file = false, read_only = false, next_free = false;
  bool label_first = false;
  std::string unknown;  // a switch no DOSBox knows, before the path
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string option = lower_ascii(args[i]);
    const bool has_value = i + 1 < args.size();
    // Switches only Staging and DOSBox-X know: before the path DOSBox 0.74
    // takes them for the letter or the path, and mounts nothing.
    const bool newer = option == "-o" || option == "-q" || option == "-rw" ||
                       option == "-nocachedir" || option == "-pr" || option == "-ro" ||
                       option == "-nl";
    if (newer && plain.size() < 2 && unknown.empty()) unknown = args[i];
    if (option.empty() || option[0] != '-') {
      plain.push_back(args[i]);
    } else if (option == "-u") {
      unmount = true;
    } else if (option == "-t" && has_value) {
      type = args[++i];
    } else if (option == "-label" && has_value) {
      label_first = label_first || plain.size() < 2;
      ++i;
    } else if ((option == "-freesize" || option == "-size" || option == "-usecd" ||
                option == "-o") &&
               has_value) {
      ++i;
    } else if (option == "-pr") {
      relative_to_file = true;
    } else if (option == "-ro") {
      read_only = true;
    } else if (option == "-nl") {
      next_free = true;
    } else if (newer || option.rfind("-ioctl", 0) == 0 || option == "-noioctl" ||
               option == "-aspi" || option == "-cd") {
    } else if (plain.size() < 2 && unknown.empty()) {
      unknown = args[i];
    }
  }
  const char letter = plain.empty() ? 0 : letter_of(plain[0]);
  if (!letter) return;  // DOSBox prints its usage, or lists the drives
  if (unmount) {
    if (letter == 'Z') return;  // refused
    map_.drives.erase(letter);
    mounted_at_.erase(letter);
    uncertain_.erase(letter);
    return;
  }
  if (plain.size() < 2) return;
  // An overlay lies over a letter already mounted (Staging, DOSBox-X): DOS
  // writes go to the overlay's directory from then on.
  if (lower_ascii(type) == "overlay") {
    map_.drives.erase(letter);
    mounted_at_.erase(letter);
    taken(letter, number);
    leave_out(number, letter, "an overlay drive: DOS writes go to another directory");
    return;
  }
  if (const auto at = mounted_at_.find(letter); at != mounted_at_.end()) {
    leave_out(number, letter,
              "already mounted at line " + std::to_string(at->second) + " (DOSBox says \"Drive " +
                  letter + " already mounted\")");
    return;
  }
  if (const auto at = uncertain_.find(letter); at != uncertain_.end()) {
    leave_out(number, letter, "perhaps already mounted at line " + std::to_string(at->second));
    return;
  }
  // From here on the letter may be DOSBox's, whether it is mapped or not.
  taken(letter, number);
  if (!unknown.empty()) {
    leave_out(number, letter,
              "the switch " + unknown + " before the path, which DOSBox 0.74 refuses");
    return;
  }
  if (label_first) {
    leave_out(number, letter, "-label before the path, which DOSBox 0.74 and DOSBox-X refuse");
    return;
  }
  if (next_free) {
    leave_out(number, letter, "-nl takes the next free letter, which is not known here");
    return;
  }
  const std::string kind = lower_ascii(type);
  if (kind == "cdrom" || kind == "iso") {
    leave_out(number, letter, "a CD-ROM drive is read-only to DOS");
    return;
  }
  if (kind == "overlay") {
    leave_out(number, letter, "an overlay drive: DOS writes go to another directory");
    return;
  }
  if (kind != "dir" && kind != "floppy") {
    leave_out(number, letter, "a drive of type " + type + ", not a host directory");
    return;
  }
  if (read_only) {
    leave_out(number, letter, "-ro makes it read-only to DOS (Staging, DOSBox-X)");
    return;
  }
  std::string path = plain[1];
  if (path[0] == '~' && host_.kind_of(path) == PathKind::kMissing) {
    const std::size_t slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? slash : slash - 1);
    const std::optional<std::string> home =
        user.empty() ? std::optional<std::string>(host_.home) : host_.home_of_user(user);
    if (!home || home->empty()) {
      leave_out(number, letter, "\"" + path + "\" names a home that is not known");
      return;
    }
    path = *home + (slash == std::string::npos ? "" : path.substr(slash));
  }
  if (path[0] != '/' && relative_to_file) {
    leave_out(number, letter,
              "\"" + path +
                  "\" with -pr: relative to the configuration in Staging and DOSBox-X, to the "
                  "directory DOSBox starts in for 0.74");
    return;
  }
  if (path[0] != '/') {
    leave_out(number, letter,
              "\"" + path + "\" is relative to the directory DOSBox starts in, which is not known");
    return;
  }
  switch (host_.kind_of(path)) {
    case PathKind::kMissing:
      leave_out(number, letter, "\"" + path + "\" is a directory that does not exist");
      return;
    case PathKind::kOther:
      leave_out(number, letter, "\"" + path + "\" is not a directory");
      return;
    case PathKind::kUnreadable:
      leave_out(number, letter,
                "\"" + path + "\" is a directory this account may not read; run as one that may");
      return;
    case PathKind::kDirectory:
      break;
  }
  map_.drives[letter] = {path, origin(number)};
  mounted_at_[letter] = number;
  uncertain_.erase(letter);
}

DriveMap AutoexecReader::finish(std::size_t autoexec_bytes) {
  if (autoexec_bytes > kMaxAutoexecBytes) {
    map_.drives.clear();
    map_.notes.push_back(file_ + ": its [autoexec] lines pass " +
                         std::to_string(kMaxAutoexecBytes) +
                         " bytes, and DOSBox stops at start-up (\"Autoexec.bat file overflow\"); "
                         "no drive is mapped");
  }
  return std::move(map_);
}

}  // namespace

DriveMap parse_dosbox_config(std::string_view text, const std::string& file,
                             const DosboxHost& host) {
  AutoexecReader reader(file, host);
  bool autoexec = false;
  std::size_t autoexec_bytes = 0;
  const std::vector<std::string_view> lines = trimmed_lines(text);
  for (std::size_t number = 1; number <= lines.size(); ++number) {
    const std::string_view line = lines[number - 1];
    // The configuration's own reader drops these in every section.
    if (line.empty() || line[0] == '#' || line[0] == '%') continue;
    if (line[0] == '[') {
      // Any other section ends [autoexec]: where a DOSBox would read on,
      // the map is only smaller.
      const std::size_t end = line.find(']');
      autoexec =
          end != std::string_view::npos && lower_ascii(line.substr(1, end - 1)) == "autoexec";
      continue;
    }
    if (!autoexec) continue;
    autoexec_bytes += line.size() + 2;
    reader.line(number, line);
  }
  return reader.finish(autoexec_bytes);
}

}  // namespace orvane
