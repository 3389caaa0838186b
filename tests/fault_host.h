// FaultHost: a host in front of another that logs every file operation, with
// the bytes of every write, and can make any single one of them fail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"

namespace orvane::test {

enum class Op { kOpen, kRead, kWrite, kSize, kSync };

const char* op_name(Op op);

struct OpRecord {
  Op op;
  std::string path;  // as the run named it to the host
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> data;  // a write's bytes
  bool failed = false;
  std::size_t length = 0;  // a read's bytes asked for
};

class FaultHost : public Host {
 public:
  explicit FaultHost(Host& inner) : inner_(inner) {}

  // Operation number n (counted from 1) fails: with an error, or, for a read
  // or a write, by moving only part of its bytes. 0 makes none fail.
  void fail_at(std::size_t n, bool short_transfer = false) {
    fail_at_ = n;
    short_ = short_transfer;
  }

  const std::vector<OpRecord>& log() const { return log_; }

  // Called with every file operation before it is carried out: another
  // program's doings at that moment.
  std::function<void(const OpRecord&)> meanwhile;

  OpenResult open_file(const std::string& path, Access access) override;
  OpenResult open_append(const std::string& path, unsigned mode) override;
  std::int64_t utc_seconds() override { return inner_.utc_seconds(); }
  std::uint32_t process_id() override { return inner_.process_id(); }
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
  int become(const Account& account) override { return inner_.become(account); }
  int stop_signal() override { return inner_.stop_signal(); }
  bool exists(const std::string& path) override { return inner_.exists(path); }
  std::optional<std::vector<std::string>> list_dir(const std::string& path) override {
    return inner_.list_dir(path);
  }
  std::string current_dir() override { return inner_.current_dir(); }
  int change_dir(const std::string& path) override { return inner_.change_dir(path); }
  std::optional<std::string> real_path(const std::string& path) override {
    return inner_.real_path(path);
  }
  std::optional<std::string> env(const std::string& name) override { return inner_.env(name); }
  void out(std::string_view text) override { inner_.out(text); }
  void err(std::string_view text) override { inner_.err(text); }
  bool out_is_terminal() override { return inner_.out_is_terminal(); }
  void flush() override { inner_.flush(); }
  ConsoleErrors console_errors() override { return inner_.console_errors(); }
  bool console_utf8() override { return inner_.console_utf8(); }
  void pause_ms(unsigned ms) override { inner_.pause_ms(ms); }
  std::uint64_t monotonic_ms() override { return inner_.monotonic_ms(); }

 private:
  friend class FaultFile;
  // Logs the operation; true when it is the one to fail.
  bool next(OpRecord record);
  // Counts and wraps a file the inner host opened.
  OpenResult opened(const std::string& path, OpenResult result);

  Host& inner_;
  std::size_t fail_at_ = 0;
  bool short_ = false;
  std::vector<OpRecord> log_;
};

}  // namespace orvane::test
