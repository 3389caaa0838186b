// FaultHost: a host in front of another that logs every file operation, with
// the bytes of every write, and can make any single one of them fail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_wrapper.h"

namespace orvane::test {

enum class Op { kOpen, kRead, kWrite, kSize, kSync, kReplace, kMakeDir };

const char* op_name(Op op);

struct OpRecord {
  Op op;
  std::string path;  // as the run named it to the host
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> data;  // a write's bytes
  bool failed = false;
  std::size_t length = 0;  // a read's bytes asked for
};

class FaultHost : public HostWrapper {
 public:
  explicit FaultHost(Host& inner) : HostWrapper(inner) {}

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
  int replace_file(const std::string& path, std::span<const std::uint8_t> data,
                   unsigned mode) override;
  int make_dir(const std::string& path, unsigned mode,
               const std::optional<Account>& owner) override;

 private:
  friend class FaultFile;
  // Logs the operation; true when it is the one to fail.
  bool next(OpRecord record);
  // Counts and wraps a file the inner host opened.
  OpenResult opened(const std::string& path, OpenResult result);

  std::size_t fail_at_ = 0;
  bool short_ = false;
  std::vector<OpRecord> log_;
};

}  // namespace orvane::test
