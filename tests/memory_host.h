// MemoryHost: a whole board in memory, for runs that must be fast and touch
// no disk (fuzzing), made of a fake of each part of a host: files kept in
// memory by absolute path (directories are implied), a process with a fixed
// clock and environment, and a console that keeps what it is told.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace orvane::test {

class MemoryFiles : public virtual HostFiles {
 public:
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::string cwd = "/";

  OpenResult open_file(const std::string& path, Access access) override;
  OpenResult open_append(const std::string& path, unsigned mode) override;
  int replace_file(const std::string& path, std::span<const std::uint8_t> data,
                   unsigned mode) override;
  OpenResult write_access(const std::string& path) override {
    return {nullptr, files.count(canonical(path)) ? 0 : ENOENT, ""};
  }
  LockResult lock_directory(const std::string&) override { return {std::make_unique<Lock>(), 0}; }
  // Directories are implied: what is not a file is one, of `dir_owner`'s.
  // A directory made for an account is that account's.
  std::uint32_t dir_owner = 1000;
  std::map<std::string, Account> made_for;
  std::optional<PathMode> mode_of(const std::string& path) override {
    return mode_for(path, dir_owner);
  }
  int make_dir(const std::string& path, unsigned, const std::optional<Account>& owner) override {
    if (owner) made_for[canonical(path)] = *owner;
    return 0;
  }
  bool exists(const std::string& path) override;
  std::optional<std::vector<std::string>> list_dir(const std::string& path) override;
  std::string current_dir() override { return cwd; }
  int change_dir(const std::string& path) override {
    if (!exists(path) || files.count(canonical(path))) return ENOENT;
    cwd = canonical(path);
    return 0;
  }
  std::optional<std::string> real_path(const std::string& path) override;

  // The absolute form of a path, with "." and ".." resolved.
  std::string canonical(const std::string& path) const;

 protected:
  std::optional<PathMode> mode_for(const std::string& path, std::uint32_t owner_uid);
};

class FakeProcess : public virtual HostProcess {
 public:
  std::map<std::string, std::string> vars;
  std::int64_t clock = 1797937512;  // 2026-12-22T11:05:12Z
  std::uint32_t uid = 1000;         // who the run is; 0 makes it root
  std::vector<Account> became;      // every account the run switched to

  std::optional<std::string> env(const std::string& name) override;
  std::optional<std::string> user_name(std::uint32_t) override { return std::nullopt; }
  std::optional<std::string> home_of(std::uint32_t) override { return std::nullopt; }
  std::int64_t utc_seconds() override { return clock; }
  std::uint32_t process_id() override { return 4821; }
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
  int stop_signal() override { return 0; }
  void pause_ms(unsigned) override {}
  std::uint64_t monotonic_ms() override { return 0; }
};

class FakeConsole : public virtual HostConsole {
 public:
  std::string out_text;
  std::string err_text;

  void out(std::string_view text) override { out_text.append(text); }
  void err_at(Priority, std::string_view text) override { err_text.append(text); }
  bool out_is_terminal() override { return false; }
  bool out_failed() override { return false; }
  void flush() override {}
  ConsoleErrors console_errors() override { return {}; }
  bool console_utf8() override { return false; }
};

// The implied directories are the run's own: root's once it is root.
class MemoryHost : public Host, public MemoryFiles, public FakeProcess, public FakeConsole {
 public:
  std::optional<PathMode> mode_of(const std::string& path) override { return mode_for(path, uid); }
};

}  // namespace orvane::test
