#include "driver/account.h"

#include <cstring>

namespace orvane {

std::optional<std::string> switch_account(Host& host, const std::optional<std::string>& user,
                                          std::string& became) {
  const bool root = host.effective_uid() == 0;
  if (!root && !user) return std::nullopt;
  std::optional<Account> account;
  if (user) {
    account = host.account_named(*user);
    if (!account) return "orvane: there is no user '" + host.shown(*user) + "' on this host\n";
  } else {
    const std::string here = host.current_dir();
    account = host.owner_of(".");
    if (!account) {
      return "orvane: the owner of " + host.shown(here) +
             " cannot be read, so the run cannot drop root's rights; name the account with "
             "--user\n";
    }
    if (account->uid == 0) return std::nullopt;  // a board root owns is root's to change
  }
  if (account->uid == host.effective_uid() && !root) return std::nullopt;
  if (account->uid == 0 && root) return std::nullopt;  // --user=root
  if (int error = host.become(*account)) {
    return "orvane: cannot switch to user " + std::to_string(account->uid) + " and group " +
           std::to_string(account->gid) + ": " + std::strerror(error) + "\n";
  }
  became = host.user_name(account->uid).value_or("uid " + std::to_string(account->uid));
  return std::nullopt;
}

}  // namespace orvane
