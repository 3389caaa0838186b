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

#include "host/host.h"

namespace orvane {

// Switches the process to the account the run works as. Returns why it
// could not, for standard error; nullopt when the run may go on. `became`
// gets the name of the account switched to ("uid N" when it has none), and
// stays empty when the run kept its own.
std::optional<std::string> switch_account(Host& host, const std::optional<std::string>& user,
                                          std::string& became);

}  // namespace orvane
