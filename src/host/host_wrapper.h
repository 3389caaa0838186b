// A host that hands every call to another: a host that changes one call (a
// test's that watches or fails it, the run's that catches its standard
// output) derives from it and overrides only that.
#pragma once

#include "host/host.h"

namespace orvane {

class HostWrapper : public Host {
 public:
  explicit HostWrapper(Host& inner) : inner_(inner) {}

  OpenResult open_file(const std::string& path, Access access) override {
    return inner_.open_file(path, access);
  }
  OpenResult open_append(const std::string& path, unsigned mode) override {
    return inner_.open_append(path, mode);
  }
  int replace_file(const std::string& path, std::span<const std::uint8_t> data,
                   unsigned mode) override {
    return inner_.replace_file(path, data, mode);
  }
  OpenResult write_access(const std::string& path) override { return inner_.write_access(path); }
  std::optional<std::string> user_name(std::uint32_t uid) override { return inner_.user_name(uid); }
  std::optional<std::string> home_of(std::uint32_t uid) override { return inner_.home_of(uid); }
  bool exists(const std::string& path) override { return inner_.exists(path); }
  std::optional<FileId> id_of(const std::string& path) override { return inner_.id_of(path); }
  std::optional<std::vector<std::string>> list_dir(const std::string& path) override {
    return inner_.list_dir(path);
  }
  std::string current_dir() override { return inner_.current_dir(); }
  int change_dir(const std::string& path) override { return inner_.change_dir(path); }
  std::optional<std::string> real_path(const std::string& path) override {
    return inner_.real_path(path);
  }
  std::optional<std::string> env(const std::string& name) override { return inner_.env(name); }
  LockResult lock_directory(const std::string& path) override {
    return inner_.lock_directory(path);
  }
  std::uint32_t effective_uid() override { return inner_.effective_uid(); }
  std::optional<Account> owner_of(const std::string& path) override {
    return inner_.owner_of(path);
  }
  std::optional<Account> account_named(const std::string& name) override {
    return inner_.account_named(name);
  }
  int become(const Account& account, const std::string& name) override {
    return inner_.become(account, name);
  }
  std::optional<PathMode> mode_of(const std::string& path) override { return inner_.mode_of(path); }
  int make_dir(const std::string& path, unsigned mode,
               const std::optional<Account>& owner) override {
    return inner_.make_dir(path, mode, owner);
  }
  int remove_dir(const std::string& path) override { return inner_.remove_dir(path); }
  int stop_signal() override { return inner_.stop_signal(); }
  void out(std::string_view text) override { inner_.out(text); }
  void err(std::string_view text) override { inner_.err(text); }
  bool out_is_terminal() override { return inner_.out_is_terminal(); }
  bool out_failed() override { return inner_.out_failed(); }
  void flush() override { inner_.flush(); }
  ConsoleErrors console_errors() override { return inner_.console_errors(); }
  bool console_utf8() override { return inner_.console_utf8(); }
  void pause_ms(unsigned milliseconds) override { inner_.pause_ms(milliseconds); }
  std::uint64_t monotonic_ms() override { return inner_.monotonic_ms(); }
  std::int64_t utc_seconds() override { return inner_.utc_seconds(); }
  std::uint32_t process_id() override { return inner_.process_id(); }

 protected:
  Host& inner_;
};

}  // namespace orvane
