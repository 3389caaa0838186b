#include "fault_host.h"

#include <cerrno>

namespace orvane::test {

const char* op_name(Op op) {
  switch (op) {
    case Op::kOpen:
      return "open";
    case Op::kRead:
      return "read";
    case Op::kWrite:
      return "write";
    case Op::kSize:
      return "size";
    case Op::kSync:
      return "sync";
    case Op::kReplace:
      return "replace";
    case Op::kMakeDir:
      return "make directory";
  }
  // Reached only by a value that is no enumerator.
  return "?";
}

class FaultFile : public File {
 public:
  FaultFile(FaultHost& host, std::string path, std::unique_ptr<File> inner)
      : host_(host), path_(std::move(path)), inner_(std::move(inner)) {}

  IoResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (!host_.next({Op::kRead, path_, offset, {}, false, out.size()})) {
      return inner_->read_at(offset, out);
    }
    // Half of one byte would be an empty read, easily taken for end of file, so below two bytes
    // the error is returned instead. A five-byte request reads two.
    if (!host_.short_ || out.size() < 2) return {0, EIO};
    return inner_->read_at(offset, out.first(out.size() / 2));
  }

  IoResult write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    // The log keeps the full data even when only half of it is then written.
    if (!host_.next({Op::kWrite, path_, offset, {data.begin(), data.end()}})) {
      return inner_->write_at(offset, data);
    }
    if (!host_.short_ || data.size() < 2) return {0, ENOSPC};
    return inner_->write_at(offset, data.first(data.size() / 2));
  }

  SizeResult size() override {
    if (host_.next({Op::kSize, path_, 0, {}})) return {0, EIO};
    return inner_->size();
  }

  int sync() override {
    if (host_.next({Op::kSync, path_, 0, {}})) return EIO;
    return inner_->sync();
  }

  IdResult id() override { return inner_->id(); }
  LockResult lock_range(std::uint64_t offset, std::uint64_t length) override {
    return inner_->lock_range(offset, length);
  }
  LockHeld lock_held(std::uint64_t offset, std::uint64_t length) override {
    return inner_->lock_held(offset, length);
  }
  std::optional<FileStamp> stamp() override { return inner_->stamp(); }

 private:
  FaultHost& host_;
  std::string path_;
  std::unique_ptr<File> inner_;
};

bool FaultHost::next(OpRecord record) {
  // The log's size plus one is this operation's number: with two logged, this is the third. It is
  // at least 1, so a fail_at_ of 0 matches nothing.
  record.failed = log_.size() + 1 == fail_at_;
  // The hook sees failed already set, but log() does not hold this record yet.
  if (meanwhile) meanwhile(record);
  log_.push_back(std::move(record));
  return log_.back().failed;
}

int FaultHost::replace_file(const std::string& path, std::span<const std::uint8_t> data,
                            unsigned mode) {
  if (next({Op::kReplace, path, 0, {data.begin(), data.end()}})) return ENOSPC;
  return inner_files_.replace_file(path, data, mode);
}

int FaultHost::make_dir(const std::string& path, unsigned mode,
                        const std::optional<Account>& owner) {
  if (next({Op::kMakeDir, path, 0, {}})) return ENOSPC;
  return inner_files_.make_dir(path, mode, owner);
}

OpenResult FaultHost::open_file(const std::string& path, Access access) {
  return opened(path, inner_files_.open_file(path, access));
}

OpenResult FaultHost::open_append(const std::string& path, unsigned mode) {
  return opened(path, inner_files_.open_append(path, mode));
}

OpenResult FaultHost::opened(const std::string& path, OpenResult result) {
  if (!result.file) return result;  // only opens that succeed are counted
  // The inner open has already happened, so its effects on disk stay; only the handle is dropped.
  if (next({Op::kOpen, path, 0, {}})) return {nullptr, EIO, ""};
  result.file = std::make_unique<FaultFile>(*this, path, std::move(result.file));
  return result;
}

}  // namespace orvane::test
