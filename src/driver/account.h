// Whose rights a run works with.
//
// Started as root, a run does not keep root's rights: the files it writes
// are named by the board's own files, which any program on the DOS side can
// write, so it works with the rights of the board. Before it opens any file
// it becomes the owner of the current directory (Belmarq's), user and
// group, with no supplementary groups, unless that owner is root. --user
// names the account instead (--user=root keeps root, on purpose).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace orvane {

// The account a run works as.
struct RunAccount {
  std::optional<Account> target;  // the account to switch to; nullopt: the run keeps its own
  std::string name;               // its name, when one is switched to
  Account works_as;               // who the run is once switched: the owner of what it makes
  bool keeps_root = false;        // a run as root that keeps root's rights
};

// Chooses the account the run works as: its primary group from the
// password database and, when switched to, its supplementary groups (group
// 0 never, unless --user=root). Returns why it cannot, for standard error;
// nullopt when the run may go on. `keeps_root` is set when a run as root
// keeps root's rights (a board root owns, or --user=root).
std::optional<std::string> choose_account(Host& host, const std::optional<std::string>& user,
                                          RunAccount& account);

// Switches the process to the account chosen, for good; nullopt when done.
std::optional<std::string> switch_account(Host& host, const RunAccount& account);

// Root keeps its rights only where nobody else can steer its writes: no
// directory on the way to any of `paths`, and none of them, may be writable
// by group or others (a sticky directory root owns, such as /tmp, aside),
// as OpenSSH's StrictModes judges the modes. Returns the
// refusal for standard error; nullopt when all are safe.
std::optional<std::string> unsafe_for_root(Host& host, const std::vector<std::string>& paths);

}  // namespace orvane
