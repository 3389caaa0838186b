#include "driver/account.h"

#include <sys/stat.h>

#include <cstring>

namespace orvane {

std::optional<std::string> choose_account(Host& host, const std::optional<std::string>& user,
                                          RunAccount& chosen) {
  const bool root = host.effective_uid() == 0;
  chosen = RunAccount{};
  chosen.works_as = Account{host.effective_uid(), 0};
  if (!root && !user) return std::nullopt;
  std::string name;
  if (user) {
    name = *user;
  } else {
    const std::string here = host.current_dir();
    const std::optional<Account> owner = host.owner_of(".");
    if (!owner) {
      return "orvane: the owner of " + host.shown(here) +
             " cannot be read, so the run cannot drop root's rights; name the account with "
             "--user\n";
    }
    if (owner->uid == 0) {  // a board root owns is root's to change, where only root can write
      chosen.keeps_root = true;
      return std::nullopt;
    }
    const std::optional<std::string> owner_name = host.user_name(owner->uid);
    if (!owner_name) {
      return "orvane: the owner of " + host.shown(here) + " (uid " + std::to_string(owner->uid) +
             ") has no entry in the password database; name the account with --user\n";
    }
    name = *owner_name;
  }
  // The account's own group, from the password database: never the group
  // a directory happens to have.
  const std::optional<Account> account = host.account_named(name);
  if (!account) return "orvane: there is no user '" + host.shown(name) + "' on this host\n";
  if (account->uid == host.effective_uid() && !root) return std::nullopt;
  if (account->uid == 0 && root) {  // --user=root, on purpose
    chosen.keeps_root = true;
    return std::nullopt;
  }
  if (account->gid == 0) {
    return "orvane: the account " + host.shown(name) +
           " has root's group (0) as its own; the run does not keep root's group: name another "
           "account with --user\n";
  }
  chosen.target = account;
  chosen.name = name;
  chosen.works_as = *account;
  return std::nullopt;
}

std::optional<std::string> switch_account(Host& host, const RunAccount& chosen) {
  if (!chosen.target) return std::nullopt;
  if (int error = host.become(*chosen.target, chosen.name)) {
    return "orvane: cannot switch to user " + std::to_string(chosen.target->uid) + " and group " +
           std::to_string(chosen.target->gid) + ": " + std::strerror(error) + "\n";
  }
  return std::nullopt;
}

std::optional<std::string> unsafe_for_root(Host& host, const std::vector<std::string>& paths) {
  for (const std::string& given : paths) {
    if (given.empty()) continue;
    // The path as named, and where its links lead: each directory on the way.
    std::vector<std::string> ways = {given[0] == '/' ? given : host.current_dir() + "/" + given};
    if (const std::optional<std::string> real = host.real_path(ways[0])) ways.push_back(*real);
    for (const std::string& way : ways) {
      std::string prefix;
      std::size_t at = 0;
      while (at != std::string::npos) {
        const std::size_t next = way.find('/', at + 1);
        prefix = way.substr(0, next == std::string::npos ? way.size() : next);
        at = next;
        if (prefix.empty()) prefix = "/";
        const std::optional<PathMode> mode = host.mode_of(prefix);
        if (!mode) break;  // what does not exist yet is made by root below what was checked
        // A link's own bits mean nothing, and a device or a FIFO is
        // refused when opened; a directory and a regular file count.
        if (!S_ISDIR(mode->mode) && !S_ISREG(mode->mode)) continue;
        const bool sticky_root = (mode->mode & S_ISVTX) != 0 && mode->uid == 0;
        if ((mode->mode & (S_IWGRP | S_IWOTH)) != 0 && !(sticky_root && S_ISDIR(mode->mode))) {
          return "orvane: " + host.shown(prefix) +
                 " is writable by others; running as root there would let them steer root's "
                 "writes\n";
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace orvane
