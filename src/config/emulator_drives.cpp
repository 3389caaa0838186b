#include "config/emulator_drives.h"

#include <sys/stat.h>

#include <algorithm>

namespace orvane {

std::vector<std::string> dosbox_default_configs(Host& host, const std::string& home) {
  const std::string config = joined(home, ".config");
  std::vector<std::string> files = {joined(home, ".dosbox/dosbox-0.74-3.conf"),
                                    joined(config, "dosbox/dosbox-staging.conf")};
  // DOSBox-X keeps one file per version: the newest name.
  if (std::optional<std::vector<std::string>> names = host.list_dir(joined(config, "dosbox-x"))) {
    std::vector<std::string> x;
    for (const std::string& name : *names) {
      if (name.rfind("dosbox-x", 0) == 0 && name.size() > 5 &&
          name.substr(name.size() - 5) == ".conf") {
        x.push_back(name);
      }
    }
    std::sort(x.begin(), x.end());
    if (!x.empty()) files.push_back(joined(config, "dosbox-x/" + x.back()));
  }
  return files;
}

std::string emulator_home(Host& host, const std::string& path) {
  std::uint32_t uid = host.effective_uid();
  if (!path.empty()) {
    // An owner that cannot be read leaves the run's own effective uid in place. Run as root on a
    // file that uid 1000 owns, this yields the home of uid 1000, not root's.
    if (const std::optional<Account> owner = host.owner_of(path)) uid = owner->uid;
  }
  return host.home_of(uid).value_or("");
}

Status read_dosbox_drives(Host& host, std::string file, const std::string& home, DriveMap& map) {
  map.unsearched.push_back(
      "./dosbox.conf (DOSBox-X: ./dosbox-x.conf) of the directory DOSBox is started in (not "
      "known here; give it with --dosbox=FILE)");
  if (file.empty()) {
    for (const std::string& candidate : dosbox_default_configs(host, home)) {
      if (host.exists(candidate)) {
        file = candidate;
        break;
      }
    }
    if (file.empty()) {
      return Status::failure("\nNo DOSBox configuration found in " + host.shown(home) +
                             " (~/.dosbox, ~/.config/dosbox, ~/.config/dosbox-x); name it with "
                             "--dosbox=FILE, Exiting Orvane...\n");
    }
  }
  std::string text;
  if (Status s = read_config_text(host, file, text); !s.is_ok()) return s;
  DosboxHost dosbox;
  dosbox.home = home;
  dosbox.kind_of = [&host](const std::string& path) {
    if (host.list_dir(path)) return PathKind::kDirectory;
    if (const std::optional<PathMode> mode = host.mode_of(path); mode && S_ISDIR(mode->mode))
      return PathKind::kUnreadable;
    return host.exists(path) ? PathKind::kOther : PathKind::kMissing;
  };
  dosbox.home_of_user = [&host](const std::string& user) -> std::optional<std::string> {
    const std::optional<Account> account = host.account_named(user);
    if (!account) return std::nullopt;
    return host.home_of(account->uid);
  };
  DriveMap read = parse_dosbox_config(text, file, dosbox);
  map.settings = dosbox_settings(text, file);
  // DOSBox Staging mounts a drives/<letter> directory it finds (in its
  // start directory, its resources, its data and configuration directories)
  // before [autoexec], and then refuses [autoexec]'s mount of that letter.
  // The places that can be known are looked at; a letter found there is not
  // the configuration's.
  if (file.size() >= 19 && file.substr(file.size() - 19) == "dosbox-staging.conf") {
    map.unsearched.push_back(
        "DOSBox Staging's drives/<letter> of its start and program directories (automount)");
    for (const std::string& dir :
         {joined(directory_of(file), "drives"), joined(home, ".local/share/dosbox-staging/drives"),
          std::string("/usr/local/share/dosbox-staging/drives"),
          std::string("/usr/share/dosbox-staging/drives")}) {
      for (const std::string& name : host.list_dir(dir).value_or(std::vector<std::string>{})) {
        const char letter = letter_of(name);
        if (!letter || !read.drives.count(letter)) continue;
        read.drives.erase(letter);
        read.notes.push_back(file + ": drive " + std::string(1, letter) + ": " +
                             host.shown(joined(dir, name)) +
                             " is mounted by DOSBox Staging before [autoexec], which then refuses "
                             "its own mount of the letter; left out");
      }
    }
  }
  for (auto& [letter, source] : read.drives)
    map.drives[letter] = std::move(source);
  map.notes.insert(map.notes.end(), read.notes.begin(), read.notes.end());
  return Status::ok();
}

}  // namespace orvane
