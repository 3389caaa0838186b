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
  std::uint32_t effective_uid() override { return 1000; }
  std::optional<Account> owner_of(const std::string&) override { return Account{1000, 1000}; }
  std::optional<Account> account_named(const std::string&) override { return std::nullopt; }
  int become(const Account&, const std::string&) override { return EPERM; }
  // Directories are implied: what is not a file is one, the account's own.
  std::optional<PathMode> mode_of(const std::string& path) override {
    return PathMode{1000, 1000, files.count(canonical(path)) ? 0100644u : 040700u};
  }
  int make_dir(const std::string&, unsigned, const std::optional<Account>&) override { return 0; }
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
