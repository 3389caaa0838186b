// The real host's files and directories: POSIX calls on Linux.
#pragma once

#include <string>

#include "host/host.h"

namespace orvane {

// Implements the file and directory calls of HostFiles; the virtual base lets a class that
// inherits HostFiles virtually by several routes hold one copy.
class PosixFiles : public virtual HostFiles {
 public:
  OpenResult open_file(const std::string& path, Access access) override;
  OpenResult open_append(const std::string& path, unsigned mode) override;
  // Syncs a temporary file beside `path`, then renames it over the old one; an error from the last
  // directory sync comes after the swap.
  int replace_file(const std::string& path, std::span<const std::uint8_t> data,
                   unsigned mode) override;
  // Opens nothing: success is error 0 with a null file.
  OpenResult write_access(const std::string& path) override;
  bool exists(const std::string& path) override;
  IdResult id_of(const std::string& path) override;
  std::optional<std::vector<std::string>> list_dir(const std::string& path) override;
  std::string current_dir() override;
  int change_dir(const std::string& path) override;
  std::optional<std::string> real_path(const std::string& path) override;
  // Does not wait: a lock held elsewhere gives an errno at once.
  LockResult lock_directory(const std::string& path) override;
  std::optional<PathMode> mode_of(const std::string& path) override;
  // Starts at 0700, then sets owner before mode; a later failure removes the directory.
  int make_dir(const std::string& path, unsigned mode,
               const std::optional<Account>& owner) override;
  int remove_dir(const std::string& path) override;
  OpenResult open_walked(const std::string& path, std::vector<WalkedEntry>& way) override;
};

}  // namespace orvane
