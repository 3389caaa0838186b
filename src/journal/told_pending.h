// What a quiet run has told: each change it left pending, as its block, its
// 62 bytes and the reason, so that the next quiet run tells it again only
// when the record or the reason changed. Kept beside the journal, one key
// a line; a file that cannot be read makes the run tell everything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/change_record.h"
#include "host/host.h"

namespace orvane {

// The file beside the journal `journal_path`.
std::string told_pending_path(const std::string& journal_path);

// The most keys kept: as many as there are changes a list can leave
// pending in one run, and no more.
inline constexpr std::size_t kMaxToldPending = 1 << 20;

class ToldPending {
 public:
  // Reads what the last quiet run told from `path`; a missing, oversized or
  // damaged file is as none.
  ToldPending(HostFiles& host, std::string path);

  // The change of `block`, read as `record`, is left pending for `why`:
  // remembered for the next run; true when the last run told it so.
  bool told_before(std::uint64_t block, const ChangeRecordBytes& record, std::string_view why);

  // The same for a change written back that a run's own re-apply leaves,
  // known by its USERS record (`record`) and the line that tells it.
  bool told_before(std::uint64_t record, std::string_view why);

  // Keeps what this run left pending, for the next; an errno or 0.
  int save();

 private:
  // Keeps `key` for the next run; true when the last run told it.
  bool remember(std::uint64_t key);

  HostFiles& host_;
  std::string path_;
  std::vector<std::uint64_t> before_;  // sorted
  std::vector<std::uint64_t> now_;
  std::optional<std::uint64_t> read_hash_;  // of the file as read; nullopt when none was
};

}  // namespace orvane
