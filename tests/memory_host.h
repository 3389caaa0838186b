// MemoryHost: a whole board in memory, for runs that must be fast and touch
// no disk (fuzzing). Files are kept by absolute path; directories are implied.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace orvane::test {

class MemoryHost : public Host {
 public:
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::string cwd = "/";
  std::map<std::string, std::string> vars;
  std::string out_text;
  std::string err_text;
  std::int64_t clock = 1797937512;  // 2026-12-22T11:05:12Z

  OpenResult open_file(const std::string& path, Access access) override;
  OpenResult open_append(const std::string& path, unsigned mode) override;
  int replace_file(const std::string& path, std::span<const std::uint8_t> data,
                   unsigned mode) override;
  OpenResult write_access(const std::string& path) override {
    return {nullptr, files.count(canonical(path)) ? 0 : ENOENT, ""};
  }
  std::optional<std::string> user_name(std::uint32_t) override { return std::nullopt; }
  std::optional<std::string> home_of(std::uint32_t) override { return std::nullopt; }
  std::int64_t utc_seconds() override { return clock; }
  std::uint32_t process_id() override { return 4821; }
  LockResult lock_directory(const std::string&) override { return {std::make_unique<Lock>(), 0}; }
  std::uint32_t uid = 1000;     // who the run is; 0 makes it root
  std::vector<Account> became;  // every account the run switched to
  std::uint32_t effective_uid() override { return uid; }
  std::optional<Account> owner_of(const std::string&) override { return Account{1000, 1000}; }
  // The host knows one account besides root: nobody.
  std::optional<Account> account_named(const std::string& name) override {
    if (name == "nobody") return Account{65534, 65534};
    return std::nullopt;
  }
  int become(const Account& account, const std::string&) override {
    became.push_back(account);
    uid = account.uid;
    return 0;
  }
  // Directories are implied: what is not a file is one, the account's own.
  // A directory made for an account is that account's.
  std::map<std::string, Account> made_for;
  std::optional<PathMode> mode_of(const std::string& path) override {
    const auto made = made_for.find(canonical(path));
    const std::uint32_t owner = made == made_for.end() ? uid : made->second.uid;
    return PathMode{owner, owner, files.count(canonical(path)) ? 0100644u : 040700u};
  }
  int make_dir(const std::string& path, unsigned, const std::optional<Account>& owner) override {
    if (owner) made_for[canonical(path)] = *owner;
    return 0;
  }
  int stop_signal() override { return 0; }
  bool exists(const std::string& path) override;
  std::optional<std::vector<std::string>> list_dir(const std::string& path) override;
  std::string current_dir() override { return cwd; }
  int change_dir(const std::string& path) override {
    if (!exists(path) || files.count(canonical(path))) return ENOENT;
    cwd = canonical(path);
    return 0;
  }
  std::optional<std::string> real_path(const std::string& path) override;
  std::optional<std::string> env(const std::string& name) override;
  void out(std::string_view text) override { out_text.append(text); }
  void err(std::string_view text) override { err_text.append(text); }
  bool out_is_terminal() override { return false; }
  bool out_failed() override { return false; }
  void flush() override {}
  ConsoleErrors console_errors() override { return {}; }
  bool console_utf8() override { return false; }
  void pause_ms(unsigned) override {}
  std::uint64_t monotonic_ms() override { return 0; }

  // The absolute form of a path, with "." and ".." resolved.
  std::string canonical(const std::string& path) const;
};

}  // namespace orvane::test
