#include "commands/check.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/bytes.h"
#include "board/change_record.h"
#include "board/node_status.h"
#include "board/user_files.h"
#include "board/user_index.h"
#include "commands/json_report.h"
#include "journal/journal.h"
#include "journal/written_back.h"
#include "run/change_list.h"
#include "run/judge.h"
#include "run/written_back_text.h"

namespace orvane {
namespace {

// Lines of one kind shown before the rest of that kind are only counted.
constexpr std::size_t kShownPerKind = 20;
// USERS records an index entry's 16-bit record number can reach.
constexpr std::uint64_t kMaxUsersRecords = 65535;
// USERS.INF records whose names are read, at most: as many as the index may list.
constexpr std::uint64_t kMaxInfRecords = kMaxIndexEntries;
// Bytes asked of the system per read of a file read whole.
constexpr std::uint64_t kCheckReadBytes = 1 << 20;
// A record larger than this has only the bytes used of it read.
constexpr std::uint64_t kMaxWholeRecordRead = 64 * 1024;

constexpr const char* kIndexAdvice =
    "Rebuild the name index with the system manager's \"Make Users File Index\" (PCBSM /INDEX; "
    "the nodes may stay up).\n";
constexpr const char* kUserFilesAdvice =
    "USERS and USERS.INF disagree: take every node down and mend them with the board's system "
    "manager (PCBSM), or restore both from the same backup. A run writes no change to a record "
    "they disagree on.\n";
constexpr const char* kListAdvice =
    "BEL.USE holds records no run can apply: check them in Belmarq.\n";
constexpr const char* kWrittenBackAdvice =
    "A change a session of the board wrote back (its caller was on, or typed his password, while "
    "the run wrote it), or the board's editor from a copy older than the run, is applied again "
    "by the next run within a day of its run; one the board's editor or the sysop put back, or a "
    "session wrote over, only by the orvane --reapply=RUN:RECORD named with it, on the sysop's "
    "word.\n";

// What the report tells, in the order it tells it. The first kinds are
// findings (something is wrong); from kApplies on they only inform.
enum class Kind {
  kIndexMissing,
  kIndexSize,
  kIndexOrder,
  kIndexRecord,
  kIndexOtherName,
  kIndexLetter,
  kIndexTwice,
  kUsersSize,
  kUsersUnindexed,
  kUsersWrittenBack,
  kInfHeader,
  kInfCount,
  kInfOtherName,
  kListMissing,
  kListSize,
  kListInvalid,
  kListNotFound,
  kListNoUser,
  kListRefused,
  kListSysop,
  kListShared,
  kEmulatorSetting,
  kApplies,  // from here on: not findings
  kUsersRestored,
  kUsersReapplied,
  kSharedName,
  kWaitsNode,
  kWaitsCaller,
  kWaitsLock,
  kWaitsEarlier,
  kNode,
  kCount,
};

// Each kind's name in the JSON report, in the order of the enum.
constexpr const char* kKindNames[] = {
    "index_missing", "index_size",       "index_order",    "index_record",    "index_other_name",
    "index_letter",  "index_twice",      "users_size",     "users_unindexed", "users_written_back",
    "inf_header",    "inf_count",        "inf_other_name", "list_missing",    "list_size",
    "list_invalid",  "list_not_found",   "list_no_user",   "list_refused",    "list_sysop",
    "list_shared",   "emulator_setting", "applies",        "users_restored",  "users_reapplied",
    "shared_name",   "waits_node",       "waits_caller",   "waits_lock",      "waits_earlier",
    "node",
};
// The value of a kind indexes both this table and lines_. The assert compares only the counts, so
// a new kind needs its name at the same position as in the enum.
static_assert(std::size(kKindNames) == static_cast<std::size_t>(Kind::kCount));

// A report line without its indent and its end.
std::string bare_line(std::string_view line) {
  while (!line.empty() && line.front() == ' ')
    line.remove_prefix(1);
  while (!line.empty() && line.back() == '\n')
    line.remove_suffix(1);
  return std::string(line);
}

// The lines of `text`, each without its end; the empty ones too when `empty`.
nlohmann::json lines_of(std::string_view text, bool empty = false) {
  nlohmann::json lines = nlohmann::json::array();
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (end != 0 || empty) lines.push_back(std::string(text.substr(0, end)));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// The most pending records --check's JSON object tells one by one.
constexpr std::size_t kMaxCheckEntries = 10000;

// Rests on the order of the enum: a kind placed before kApplies counts towards the findings, one
// placed after it does not.
constexpr bool is_finding(Kind kind) {
  return kind < Kind::kApplies;
}

std::string_view final_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Reads `count` records of `size` bytes from `offset` on and hands the
// first `used` bytes of each, with its number from 0, to `take`, until it
// returns false. Records are read many to a call, about kCheckReadBytes each; a
// record too large for that has only its used bytes read.
template <typename Take>
Status read_records(File& file, std::string_view label, std::uint64_t offset, std::uint64_t size,
                    std::uint64_t count, std::uint64_t used, Take take) {
  // Records per call: 1,048,576 / 400 gives 2,621 for USERS. 0 marks records too large to read
  // whole, taken one at a time. The size must not be 0, as it is the divisor, and `used` must not
  // exceed it, as each record is cut out of the block by that length.
  const std::uint64_t per_read = size <= kMaxWholeRecordRead ? kCheckReadBytes / size : 0;
  std::vector<std::uint8_t> block;
  for (std::uint64_t from = 0; from < count;) {
    const std::uint64_t n = per_read == 0 ? 1 : std::min(per_read, count - from);
    // The last call is usually shorter, so the block shrinks to what is left. In the one-at-a-time
    // case it holds just the used bytes, and i stays 0 below, so the cut still starts at its
    // front.
    block.resize(per_read == 0 ? used : n * size);
    if (Status s = read_exact(file, label, offset + from * size, block); !s.is_ok()) return s;
    for (std::uint64_t i = 0; i < n; ++i) {
      // Stopping early is a success here. A `take` that stops because of an error has to keep that
      // error itself, as read_change_list does with `judged`.
      if (!take(from + i, std::span<const std::uint8_t>(block).subspan(i * size, used))) {
        return Status::ok();
      }
    }
    from += n;
  }
  return Status::ok();
}

// A USERS record, as far as the check needs it.
struct UserRow {
  std::array<std::uint8_t, kPaddedNameSize> name{};
  // The USERS.INF record number as stored, unchecked: it may be 0 or past the end of that file,
  // and read_users_inf decides whether to follow it.
  std::uint32_t inf_link = 0;
  bool indexed = false;  // an index entry in its letter's file leads to it
};

// An index entry, with where it stands.
struct IndexRow {
  std::array<std::uint8_t, kIndexNameWidth> name{};
  char letter = 'A';
  std::uint32_t entry = 0;  // from 1
  // As stored, so it may be 0 or past the end of USERS; both flags below then stay false.
  std::uint16_t number = 0;
  bool by_name = false;   // the record it leads to holds its name
  bool by_alias = false;  // the record it leads to holds it as the alias, and not as the name
};

class Check : private ChangeSources {
 public:
  Check(HostPaths& paths, const BoardPaths& board, bool allow_sysop_level,
        const std::string& journal, const std::optional<EmulatorSettings>& settings)
      : paths_(paths),
        host_(paths.host()),
        board_(board),
        rules_{board.sysop_level, allow_sysop_level},
        journal_(journal),
        settings_(settings),
        index_(paths, board) {}

  Status run(CheckResult& result);

 private:
  void add(Kind kind, std::string line);
  std::string quoted(std::string_view name) { return "\"" + host_.shown(name) + "\""; }
  std::string padded_name(std::span<const std::uint8_t> name) {
    return quoted(without_padding(as_text(name)));
  }

  Status read_users();
  Status read_index();
  Status read_index_file(char letter, std::vector<IndexRow>& rows);
  Status read_users_inf();
  Status read_change_list();
  // True when a USERS record holds `name`, or USERS.INF as an alias.
  bool holds_name(std::string_view name);
  // What a run would do with the pending change of `block`, as a line.
  Status judge(std::uint64_t block, const ChangeRecord& record);
  IndexLookup look_up(std::string_view name) override;
  Status user_files(UserFiles*& files) override;
  Status who_is_on(const WhoIsOn*& who) override;
  Status read_nodes();
  // The changes of the journal's runs that a program wrote back since.
  void read_written_back();
  std::string print();

  HostPaths& paths_;
  Host& host_;
  const BoardPaths& board_;
  const JudgeRules rules_;
  const std::string& journal_;
  std::string journal_option_;  // "--journal=FILE" when the command line named it
  const std::optional<EmulatorSettings>& settings_;

  // `shown` stops growing at kShownPerKind while `count` goes on, so the report can tell how many
  // lines it left out.
  struct Lines {
    std::vector<std::string> shown;
    std::uint64_t count = 0;
  };
  std::array<Lines, static_cast<std::size_t>(Kind::kCount)> lines_;
  // One line per file, or set of files: what it holds.
  enum Section { kIndex, kUsers, kInf, kList, kSections };
  std::array<std::string, kSections> heads_;

  // USERS and USERS.INF, open only to read; absent when USERS is missing,
  // and without USERS.INF when that is.
  std::optional<UserFiles> files_;
  std::vector<UserRow> users_;  // records 1 to n at 0 to n - 1
  std::uint64_t users_records_ = 0;
  WhoIsOn who_;
  std::string node_note_;
  UserSet held_;  // users with a change a run leaves pending
  // The names and aliases USERS and USERS.INF hold, as hashes of their one
  // form, sorted; built when first asked.
  std::vector<std::uint64_t> user_names_;
  // The aliases of the USERS records that have one, by record number.
  std::unordered_map<std::uint64_t, std::string> aliases_;
  std::string_view alias_of(std::uint64_t record) const {
    const auto found = aliases_.find(record);
    return found == aliases_.end() ? std::string_view() : std::string_view(found->second);
  }
  IndexFiles index_;  // for the pending changes, as a run looks them up
  // For the JSON object, one per pending record judged: the first line
  // add() is given while it is judged says what a run does with it (its
  // result is the kind of that line, its why the line).
  std::vector<ChangeEntry> entries_;
  std::size_t entries_dropped_ = 0;
  std::optional<ChangeEntry> judging_;
};

void Check::add(Kind kind, std::string line) {
  if (judging_) {
    judging_->result = kKindNames[static_cast<std::size_t>(kind)];
    judging_->why = line;
    if (entries_.size() < kMaxCheckEntries) {
      entries_.push_back(std::move(*judging_));
    } else {
      ++entries_dropped_;
    }
    judging_.reset();
  }
  Lines& lines = lines_[static_cast<std::size_t>(kind)];
  if (lines.shown.size() < kShownPerKind) lines.shown.push_back("  " + std::move(line) + "\n");
  ++lines.count;
}

Status Check::read_users() {
  const std::string& path = board_.users_path;
  if (!paths_.exists(path)) {
    add(Kind::kUsersSize, "USERS: missing");
    heads_[kUsers] = "USERS " + host_.shown(path) + ": missing\n";
    return Status::ok();
  }
  files_.emplace();
  if (!paths_.exists(board_.users_inf_path)) {
    // USERS alone, for the index's sake.
    OpenResult opened = paths_.open(path, PathOrigin::kBoard, Access::kRead);
    if (!opened.file) return Status::failure(opened.code(), kUsersOpenFailure);
    files_->users = std::move(opened.file);
    if (Status s = file_size(*files_->users, "USERS", files_->users_size); !s.is_ok()) return s;
  } else if (Status s = open_user_files(paths_, board_, *files_, Access::kRead); !s.is_ok()) {
    return s;
  }
  const std::uint64_t size = files_->users_size;
  users_records_ = size / kUsersRecordSize;
  if (size % kUsersRecordSize != 0) {
    add(Kind::kUsersSize, "USERS: " + std::to_string(size) + " bytes, not a multiple of " +
                              std::to_string(kUsersRecordSize) + "; the last " +
                              std::to_string(size % kUsersRecordSize) + " are no record");
  }
  const std::uint64_t read = std::min(users_records_, kMaxUsersRecords);
  if (users_records_ > read) {
    add(Kind::kUsersSize, "USERS: " + std::to_string(users_records_) +
                              " records; a record number reaches only the first " +
                              std::to_string(kMaxUsersRecords) + ", the rest are not checked");
  }
  heads_[kUsers] =
      "USERS " + host_.shown(path) + ": " + std::to_string(users_records_) + " records\n";
  users_.resize(read);
  return read_records(*files_->users, "USERS", 0, kUsersRecordSize, read, kUsersReadSize,
                      [&](std::uint64_t n, std::span<const std::uint8_t> record) {
                        UserRow& row = users_[n];
                        std::copy_n(record.begin(), kPaddedNameSize, row.name.begin());
                        row.inf_link = get_u32(record, kUsersInfRecordOffset);
                        return true;
                      });
}

Status Check::read_index_file(char letter, std::vector<IndexRow>& rows) {
  const std::string path = index_file_path(board_, std::string(1, letter));
  const std::string label(final_name(path));
  OpenResult opened = paths_.open(path, PathOrigin::kBoard, Access::kRead);
  if (!opened.file) {
    if (!opened.missing()) {
      return Status::failure(opened.code(), kIndexOpenFailure);
    }
    add(Kind::kIndexMissing, label + ": missing; callers whose names it would hold cannot log on");
    return Status::ok();
  }
  std::uint64_t size = 0;
  if (Status s = file_size(*opened.file, label, size); !s.is_ok()) return s;
  if (size % kIndexEntrySize != 0) {
    add(Kind::kIndexSize, label + ": " + std::to_string(size) + " bytes, not a multiple of " +
                              std::to_string(kIndexEntrySize));
  }
  const std::uint64_t entries = size / kIndexEntrySize;
  if (entries > kMaxIndexEntries || rows.size() + entries > kMaxIndexEntries) {
    add(Kind::kIndexSize,
        label + ": " + std::to_string(entries) + " entries, more than any board's; not checked");
    return Status::ok();
  }
  std::array<std::uint8_t, kIndexNameWidth> previous{};
  return read_records(
      *opened.file, label, 0, kIndexEntrySize, entries, kIndexEntrySize,
      [&](std::uint64_t n, std::span<const std::uint8_t> entry) {
        const auto name = entry.subspan<kIndexNameOffset, kIndexNameWidth>();
        const std::uint16_t number = get_u16(entry, 0);
        const std::uint32_t at = static_cast<std::uint32_t>(n + 1);
        bool by_name = false, by_alias = false;
        auto where = [&] {
          return label + " entry " + std::to_string(at) + ": " + padded_name(name);
        };
        if (at > 1 && std::lexicographical_compare(name.begin(), name.end(), previous.begin(),
                                                   previous.end())) {
          add(Kind::kIndexOrder, where() + " is out of order, after " + padded_name(previous));
        }
        std::copy(name.begin(), name.end(), previous.begin());
        const char belongs = index_file_letter(name[0]);
        if (belongs != letter) {
          add(Kind::kIndexLetter, where() + " belongs in PCBNDX." + std::string(1, belongs));
        }
        if (number == 0 || number > users_records_) {
          add(Kind::kIndexRecord,
              where() + " leads to record " + std::to_string(number) +
                  (number == 0 ? ", which no user has"
                               : ", past the end of USERS (" + std::to_string(users_records_) +
                                     " records)"));
        } else if (number <= users_.size()) {
          UserRow& user = users_[number - 1];
          by_name = same_user_name(as_text(user.name), as_text(name));
          const std::string_view alias = alias_of(number);
          // The board lists each alias too, leading to its user's record.
          by_alias = !by_name && !alias.empty() && same_user_name(alias, as_text(name));
          if (!by_name && !by_alias) {
            add(Kind::kIndexOtherName, where() + " leads to USERS record " +
                                           std::to_string(number) + ", which holds " +
                                           padded_name(user.name));
          } else if (by_name && belongs == letter) {
            user.indexed = true;
          }
        }
        IndexRow& row = rows.emplace_back();
        std::copy(name.begin(), name.end(), row.name.begin());
        row.letter = letter;
        row.entry = at;
        row.number = number;
        row.by_name = by_name;
        row.by_alias = by_alias;
        return true;
      });
}

Status Check::read_index() {
  std::vector<IndexRow> rows;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (Status s = read_index_file(letter, rows); !s.is_ok()) return s;
  }
  // Equal names, wherever they stand: an entry that repeats a name and its
  // record is one too many; equal names leading to two users, each holding
  // the name (or, with none holding it, its alias), make a change for that
  // name one no run can apply.
  auto key_less = [&](std::uint32_t a, std::uint32_t b) {
    return user_name_less(as_text(rows[a].name), as_text(rows[b].name));
  };
  std::vector<std::uint32_t> order(rows.size());
  for (std::uint32_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), key_less);
  for (std::size_t first = 0, end; first < order.size(); first = end) {
    end = first + 1;
    while (end < order.size() && !key_less(order[first], order[end]))
      ++end;
    NameHolders named;
    for (std::size_t i = first; i < end; ++i) {
      const IndexRow& row = rows[order[i]];
      for (std::size_t k = first; k < i; ++k) {
        const IndexRow& earlier = rows[order[k]];
        if (earlier.number != row.number) continue;
        add(Kind::kIndexTwice,
            "PCBNDX." + std::string(1, row.letter) + " entry " + std::to_string(row.entry) + ": " +
                padded_name(row.name) + " is listed again, first as PCBNDX." +
                std::string(1, earlier.letter) + " entry " + std::to_string(earlier.entry));
        break;
      }
      if (row.by_name || row.by_alias) named.add(row.number, row.by_name);
    }
    const std::vector<std::uint16_t>& holders = named.holders();
    if (named.shared()) {
      std::string records;
      for (std::size_t i = 0; i < holders.size(); ++i) {
        records += (i == 0                    ? ""
                    : i + 1 == holders.size() ? " and "
                                              : ", ") +
                   std::to_string(holders[i]);
      }
      add(Kind::kSharedName, padded_name(rows[order[first]].name) + " is the " +
                                 (named.by_alias() ? "alias" : "name") + " of USERS records " +
                                 records + "; a change for it is left pending");
    }
  }
  heads_[kIndex] = "Name index " + host_.shown(index_file_path(board_, "A")) +
                   " to .Z: " + std::to_string(rows.size()) + " entries\n";
  // Users no entry leads to, once the whole index is seen. With a file
  // missing, its users are told there.
  for (std::uint64_t r = 0; r < users_.size(); ++r) {
    const UserRow& user = users_[r];
    if (user.indexed || without_padding(as_text(user.name)).empty()) {
      continue;
    }
    add(Kind::kUsersUnindexed, "USERS record " + std::to_string(r + 1) + ": " +
                                   padded_name(user.name) +
                                   " has no index entry leading to it, so cannot log on");
  }
  return Status::ok();
}

// Compares USERS.INF with the USERS rows and fills aliases_, which both the index pass and
// holds_name use. It returns early, with no aliases, when either file is missing or the header is
// damaged.
Status Check::read_users_inf() {
  const std::string& path = board_.users_inf_path;
  if (!paths_.exists(path)) {
    add(Kind::kInfHeader, "USERS.INF: missing");
    heads_[kInf] = "USERS.INF " + host_.shown(path) + ": missing\n";
    return Status::ok();
  }
  if (!files_ || !files_->users_inf) {
    // USERS is missing: USERS.INF alone says little that can be checked.
    heads_[kInf] = "USERS.INF " + host_.shown(path) + ": not checked without USERS\n";
    return Status::ok();
  }
  UserFiles& files = *files_;
  // Nothing after this point can be worked out from a damaged header: the first record's place and
  // the record size below come from it, and the size is used as a divisor.
  if (!files.header_damage.empty()) {
    add(Kind::kInfHeader, "USERS.INF: the header cannot be right: " + files.header_damage);
    heads_[kInf] =
        "USERS.INF " + host_.shown(path) + ": " + std::to_string(files.inf_size) + " bytes\n";
    return Status::ok();
  }
  for (const std::string& addon : files.addons_past_record) {
    add(Kind::kInfHeader,
        "USERS.INF: the add-on " + host_.shown(addon) + " lies past the end of a record");
  }
  const std::uint64_t size = files.inf_record_size;
  // Whole records after the header part: with inf_first 84, records of 1,000 bytes and a file of
  // 5,584 bytes this gives 5.
  const std::uint64_t records = (files.inf_size - files.inf_first) / size;
  heads_[kInf] = "USERS.INF " + host_.shown(path) + ": " + std::to_string(records) +
                 " records of " + std::to_string(size) + " bytes\n";
  if (records != users_records_) {
    add(Kind::kInfCount, "USERS.INF: " + std::to_string(records) + " records, USERS " +
                             std::to_string(users_records_));
  }

  // The names and the aliases, read in large blocks; of records too large
  // for that, alone.
  const std::uint64_t read = std::min(records, kMaxInfRecords);
  std::vector<std::array<std::uint8_t, kPaddedNameSize>> names(read);
  // Left empty when the file has no alias field; the loop below tests that before it looks an
  // alias up.
  std::vector<std::string> aliases(files.alias_offset ? read : 0);
  // Bytes needed from the front of each record: enough for the name and, if there is one, the
  // alias. An alias at offset 110 makes it 135.
  const std::uint64_t used = files.alias_offset
                                 ? std::max(kPaddedNameSize, *files.alias_offset + kPaddedNameSize)
                                 : kPaddedNameSize;
  if (Status s = read_records(*files.users_inf, "USERS.INF", files.inf_first, size, read, used,
                              [&](std::uint64_t n, std::span<const std::uint8_t> record) {
                                std::copy_n(record.begin(), kPaddedNameSize, names[n].begin());
                                if (files.alias_offset) {
                                  // Stored without its padding, so an empty string means that the
                                  // user has no alias.
                                  aliases[n] = std::string(without_padding(as_text(
                                      record.subspan(*files.alias_offset, kPaddedNameSize))));
                                }
                                return true;
                              });
      !s.is_ok()) {
    return s;
  }
  // Each user's USERS.INF record, through the number its USERS record keeps
  // for it when that lies inside the file, as a run finds it.
  for (std::uint64_t r = 1; r <= users_.size(); ++r) {
    UserRow& user = users_[r - 1];
    const std::string_view name = as_text(user.name);
    if (without_padding(name).empty()) continue;
    // A link from 1 to `records` is followed; otherwise the user's own number is taken. Record 12
    // with link 0 is thus compared with USERS.INF record 12.
    const std::uint64_t inf = user.inf_link >= 1 && user.inf_link <= records ? user.inf_link : r;
    // The number may lie past the end when USERS.INF is the shorter file, or past the names that
    // were read. The differing record counts are already reported above.
    if (inf > read) continue;
    // Keyed by the USERS record, not the USERS.INF one, because index entries lead to USERS
    // records.
    if (!aliases.empty() && !aliases[inf - 1].empty()) aliases_[r] = aliases[inf - 1];
    const std::string_view inf_name = as_text(names[inf - 1]);
    // A blank name in USERS.INF is passed over, not reported as another user's.
    if (without_padding(inf_name).empty()) continue;
    if (!same_user_name(inf_name, name)) {
      add(Kind::kInfOtherName, "USERS record " + std::to_string(r) + ": " + padded_name(user.name) +
                                   ", whose USERS.INF record " + std::to_string(inf) + " holds " +
                                   padded_name(names[inf - 1]));
    }
  }
  return Status::ok();
}

Status Check::judge(std::uint64_t block, const ChangeRecord& record) {
  const std::string_view name = record.name_text();
  judging_ = ChangeEntry{block, std::string(name), 0, std::nullopt, record.security_level, "", ""};
  const std::string where = "BEL.USE record " + std::to_string(block) + ": " + quoted(name) +
                            " level " + std::to_string(record.security_level);
  auto waits = [&](Kind kind, const std::string& why) {
    held_.add(name);
    add(kind, where + ": " + why);
    return Status::ok();
  };
  // A run ends before its first change when a user file is missing.
  if (!files_ || !files_->users_inf) {
    return waits(Kind::kListNotFound, "a run ends before it: a user file is missing");
  }
  const Judgement j = judge_change(record, held_, *this, rules_);
  if (judging_ && (j.verdict == Verdict::kApply || j.verdict >= Verdict::kRefused)) {
    judging_->users_record = j.target.users_record;
    judging_->level_before = j.target.security_now;
  }
  if (!j.status.is_ok()) {
    // A missing index file ends a run at the first change that needs it.
    if (!j.match.missing) return j.status;
    return waits(Kind::kListNotFound, "a run ends here: " + j.match.file + " is missing");
  }
  switch (j.verdict) {
    case Verdict::kApply:
      break;
    case Verdict::kHeld:
      return waits(Kind::kWaitsEarlier, "waits for an earlier change of this user");
    case Verdict::kIndexTooLarge:
      return waits(Kind::kListNotFound, "not applied: " + j.match.file + " holds " +
                                            std::to_string(j.match.oversized_entries) +
                                            " entries, more than any board's");
    case Verdict::kNotFound:
      // A user the index misses is the index's fault; a name no user holds, the list's.
      return waits(holds_name(name) ? Kind::kListNotFound : Kind::kListNoUser,
                   "not found in " + j.match.file);
    case Verdict::kTwoHold:
      return waits(Kind::kListShared, "refused: " + verdict_reason(j));
    case Verdict::kRefused:
      return waits(Kind::kListRefused, "refused: " + verdict_reason(j));
    case Verdict::kSysopLine:
      return waits(Kind::kListSysop, "refused: " + verdict_reason(j));
    case Verdict::kOnline:
      return waits(j.by_caller_file ? Kind::kWaitsCaller : Kind::kWaitsNode,
                   "waits for its caller to leave node " + std::to_string(j.node));
    case Verdict::kLoggingIn:
      return waits(Kind::kWaitsNode,
                   "waits: a caller is logging in at node " + std::to_string(j.node));
  }
  // The board writing the record holds its lock for milliseconds; a run
  // waits for it a little, then leaves the change.
  const LockHeld lock = user_record_locked(*files_, j.target.users_record);
  if (lock.error != 0) return io_failure("reading the record locks of", "USERS", lock.error);
  if (lock.held) {
    return waits(Kind::kWaitsLock, "USERS record " + std::to_string(j.target.users_record) +
                                       " is locked by another process (the board writing it); a "
                                       "run waits for it");
  }
  add(Kind::kApplies, where + ": a run sets USERS record " + std::to_string(j.target.users_record) +
                          " (now level " + std::to_string(j.target.security_now) +
                          ") and USERS.INF record " + std::to_string(j.target.inf_record));
  return Status::ok();
}

// Tells a user the index misses from a name that nobody has. Different names with equal hashes can
// give a false yes; the answer is used just to choose between two kinds of finding, so the names
// themselves are not kept.
bool Check::holds_name(std::string_view name) {
  // By the hash of each name's one form: a board's worth costs 512 KiB.
  auto hash = [](std::string_view text) { return name_hash(as_bytes(user_name_key(text))); };
  // Built at the first question, which judge asks after users_ and aliases_ are complete. Names
  // added to either later would not be found.
  if (user_names_.empty()) {
    for (const UserRow& user : users_)
      user_names_.push_back(hash(without_padding(as_text(user.name))));
    for (const auto& [record, alias] : aliases_)
      user_names_.push_back(hash(alias));
    // The binary search below needs this order.
    std::sort(user_names_.begin(), user_names_.end());
  }
  return std::binary_search(user_names_.begin(), user_names_.end(), hash(name));
}

IndexLookup Check::look_up(std::string_view name) {
  return index_.lookup(name);
}

Status Check::user_files(UserFiles*& files) {
  // judge has already returned when files_ is absent, so there is a value to point to.
  files = &*files_;
  return Status::ok();
}

// Hands out the callers read once by read_nodes, so the whole list is judged against the same
// picture of the nodes.
Status Check::who_is_on(const WhoIsOn*& who) {
  who = &who_;
  return Status::ok();
}

Status Check::read_change_list() {
  OpenResult opened = paths_.open(kChangeList, PathOrigin::kHost, Access::kRead);
  if (!opened.file) {
    if (!opened.missing()) {
      return Status::failure(opened.code(), kChangeListOpenFailure);
    }
    add(Kind::kListMissing,
        "BEL.USE: missing; a run starts in Belmarq's directory, which holds it");
    heads_[kList] = "BEL.USE: missing\n";
    return Status::ok();
  }
  File& list = *opened.file;
  std::uint64_t size = 0;
  if (Status s = file_size(list, kChangeList, size); !s.is_ok()) return s;
  const std::uint64_t blocks = size / kChangeRecordSize;
  if (size % kChangeRecordSize != 0) {
    add(Kind::kListSize, "BEL.USE: ends in a partial record of " +
                             std::to_string(size % kChangeRecordSize) + " bytes");
  }
  std::uint64_t pending = 0, done = 0, invalid = 0;
  unsigned invalid_in_a_row = 0;
  Status judged = Status::ok();
  const std::uint64_t records = blocks > 0 ? blocks - 1 : 0;  // block 0 is the header
  if (Status s = read_records(
          list, kChangeList, kChangeRecordSize, kChangeRecordSize, records, kChangeRecordSize,
          [&](std::uint64_t n, std::span<const std::uint8_t> bytes) {
            const std::uint64_t k = n + 1;
            if (get_u16(bytes, kChangeStatusOffset) != 0) {
              ++done;
              return true;
            }
            const ChangeRecord record = decode_change_record(bytes.first<kChangeRecordSize>());
            if (!record.has_valid_name()) {
              ++invalid;
              if (++invalid_in_a_row == kMaxInvalidInARow) {
                add(Kind::kListInvalid, "BEL.USE record " + std::to_string(k) + ": the last of " +
                                            std::to_string(kMaxInvalidInARow) +
                                            " invalid records in a row; a run stops there, and "
                                            "the records after it are not checked");
                return false;
              }
              add(Kind::kListInvalid, "BEL.USE record " + std::to_string(k) + ": " +
                                          quoted(record.name_text()) + ", not a valid name");
              return true;
            }
            invalid_in_a_row = 0;
            ++pending;
            judged = judge(k, record);
            return judged.is_ok();
          });
      !s.is_ok()) {
    return s;
  }
  if (!judged.is_ok()) return judged;
  heads_[kList] = "BEL.USE: " + std::to_string(pending) + " pending, " + std::to_string(done) +
                  " done, " + std::to_string(invalid) + " invalid\n";
  return Status::ok();
}

void Check::read_written_back() {
  if (!files_ || !files_->users) return;
  std::vector<WrittenBack> found;
  if (Status s = find_written_back(paths_, board_, journal_, *files_, found); !s.is_ok()) {
    host_.warn("orvane: the journal " + host_.shown(journal_) +
               " cannot be read; changes written back since their run are not looked for\n");
    return;
  }
  for (const WrittenBack& w : found) {
    const Kind kind = w.by == WrittenBackBy::kRestored    ? Kind::kUsersRestored
                      : w.by == WrittenBackBy::kReapplied ? Kind::kUsersReapplied
                                                          : Kind::kUsersWrittenBack;
    add(kind, written_back_text(host_, w, journal_option_));
  }
}

Status Check::read_nodes() {
  WhoIsOnRead read = read_who_is_on(paths_, board_);
  // A failed status ends the check. A note does not: it is kept for the report, which says that
  // the nodes were not read.
  if (!read.status.is_ok()) return read.status;
  who_ = std::move(read.who);
  node_note_ = std::move(read.note);
  return Status::ok();
}

std::string Check::print() {
  std::string text;
  auto show = [&](Kind kind) {
    const Lines& lines = lines_[static_cast<std::size_t>(kind)];
    for (const std::string& line : lines.shown)
      text += line;
    if (lines.count > lines.shown.size()) {
      text += "  and " + std::to_string(lines.count - lines.shown.size()) + " more like these\n";
    }
  };
  auto section = [&](Section head, std::initializer_list<Kind> kinds) {
    text += heads_[head];
    for (Kind kind : kinds)
      show(kind);
  };
  section(kIndex,
          {Kind::kIndexMissing, Kind::kIndexSize, Kind::kIndexOrder, Kind::kIndexRecord,
           Kind::kIndexOtherName, Kind::kIndexLetter, Kind::kIndexTwice, Kind::kSharedName});
  section(kUsers, {Kind::kUsersSize, Kind::kUsersUnindexed, Kind::kUsersWrittenBack,
                   Kind::kUsersRestored, Kind::kUsersReapplied});
  section(kInf, {Kind::kInfHeader, Kind::kInfCount, Kind::kInfOtherName});
  section(kList, {Kind::kListMissing, Kind::kListSize, Kind::kListInvalid, Kind::kListNotFound,
                  Kind::kListNoUser, Kind::kListRefused, Kind::kListSysop, Kind::kListShared,
                  Kind::kApplies, Kind::kWaitsNode, Kind::kWaitsCaller, Kind::kWaitsLock,
                  Kind::kWaitsEarlier});
  if (!board_.node_status_path.empty()) {
    text += "Nodes " + host_.shown(board_.node_status_path) + ": ";
    if (!node_note_.empty()) {
      text += "not read, " + node_note_ + "; a run counts nobody as on\n";
    } else {
      const NodeStatus& nodes = who_.nodes;
      text +=
          std::to_string(nodes.up_count()) + " of " + std::to_string(nodes.node_count()) + " up\n";
      for (std::size_t i = 0; i < nodes.up_count(); ++i) {
        const NodeStatus::UpNode node = nodes.up_node(i);
        std::string line = "node " + std::to_string(node.number) + ": ";
        const char status = static_cast<char>(node.status);
        if (!NodeStatus::caller_is_on(node.status)) {
          line += "no caller";
        } else {
          line += "status " + host_.shown(std::string_view(&status, 1)) + ", " + quoted(node.name);
          if (!node.operation.empty()) line += " logging in " + quoted(node.operation);
        }
        add(Kind::kNode, line);
      }
      show(Kind::kNode);
    }
  }
  // What the emulator's configuration does to what a run writes.
  if (settings_) {
    for (const std::string& lost : settings_that_lose_changes(*settings_, board_.networked))
      add(Kind::kEmulatorSetting, host_.shown(settings_->file) + ": " + lost);
  }
  show(Kind::kEmulatorSetting);
  for (const Caller& caller : who_.callers) {
    text += "PCBOARD.SYS: " + quoted(caller.name) + " (USERS record " +
            std::to_string(caller.users_record) + ") is on node " + std::to_string(caller.node) +
            "\n";
  }
  return text;
}

Status Check::run(CheckResult& result) {
  journal_option_ = result.journal_option;
  if (Status s = read_users(); !s.is_ok()) return s;
  // The aliases before the index, which lists them.
  if (Status s = read_users_inf(); !s.is_ok()) return s;
  if (Status s = read_index(); !s.is_ok()) return s;
  if (Status s = read_nodes(); !s.is_ok()) return s;
  read_written_back();
  if (Status s = read_change_list(); !s.is_ok()) return s;

  std::string text = print();
  auto count_of = [&](std::initializer_list<Kind> kinds) {
    std::uint64_t n = 0;
    for (Kind kind : kinds)
      n += lines_[static_cast<std::size_t>(kind)].count;
    return n;
  };
  result.findings = 0;
  for (std::size_t k = 0; k < lines_.size(); ++k) {
    if (is_finding(static_cast<Kind>(k))) result.findings += lines_[k].count;
  }
  text += "\n";
  text += result.findings == 0 ? std::string("Nothing is wrong.\n")
                               : std::to_string(result.findings) + " finding(s).\n";
  const std::size_t advice_at = text.size();
  if (count_of({Kind::kIndexMissing, Kind::kIndexSize, Kind::kIndexOrder, Kind::kIndexRecord,
                Kind::kIndexOtherName, Kind::kIndexLetter, Kind::kIndexTwice, Kind::kUsersUnindexed,
                Kind::kListNotFound}) != 0) {
    text += kIndexAdvice;
  }
  if (count_of({Kind::kInfHeader, Kind::kInfCount, Kind::kInfOtherName}) != 0) {
    text += kUserFilesAdvice;
  }
  if (count_of({Kind::kListMissing, Kind::kListSize, Kind::kListInvalid, Kind::kListNoUser,
                Kind::kListShared}) != 0) {
    text += kListAdvice;
  }
  if (count_of({Kind::kListSysop}) != 0) {
    text += "A change that gives or takes the sysop's rights waits: " + sysop_line_advice() + ".\n";
  }
  if (count_of({Kind::kUsersWrittenBack}) != 0) text += kWrittenBackAdvice;
  if (count_of({Kind::kWaitsNode}) != 0) {
    text += "A change waits for its caller to leave a node; " +
            crashed_node_advice(host_.shown(board_.node_status_path), "<node>") + ".\n";
  }
  if (count_of({Kind::kWaitsLock}) != 0) {
    text +=
        "A change waits while another process holds its user's USERS record locked: the board "
        "writing it, or its editor saving it; a lock that stays is a node or an editor stuck in "
        "its write.\n";
  }
  if (count_of({Kind::kWaitsCaller}) != 0) {
    text +=
        "A change waits for its caller to log off: the node's PCBOARD.SYS names the caller "
        "until then.\n";
  }
  if (result.json) {
    nlohmann::json& json = *result.json;
    // Every line of the text too: the nodes, PCBOARD.SYS and the index's
    // notes among them.
    json = {{"findings", result.findings},
            {"files", nlohmann::json::array()},
            {"kinds", nlohmann::json::array()},
            {"advice", lines_of(std::string_view(text).substr(advice_at))},
            {"lines", lines_of(text, true)},
            {"changes", nlohmann::json::array()},
            {"changes_dropped", entries_dropped_}};
    for (ChangeEntry e : entries_) {
      e.name = host_.shown(e.name);
      e.why = bare_line(e.why);
      json["changes"].push_back(entry_json(e));
    }
    for (const std::string& head : heads_)
      if (!head.empty()) json["files"].push_back(bare_line(head));
    for (std::size_t k = 0; k < lines_.size(); ++k) {
      if (lines_[k].count == 0) continue;
      nlohmann::json shown = nlohmann::json::array();
      for (const std::string& line : lines_[k].shown)
        shown.push_back(bare_line(line));
      json["kinds"].push_back({{"kind", kKindNames[k]},
                               {"finding", is_finding(static_cast<Kind>(k))},
                               {"count", lines_[k].count},
                               {"lines", shown}});
    }
  }
  host_.out(text);
  return Status::ok();
}

}  // namespace

Status check_board(HostPaths& paths, const BoardPaths& board, bool allow_sysop_level,
                   const std::string& journal, const std::optional<EmulatorSettings>& settings,
                   CheckResult& result) {
  return Check(paths, board, allow_sysop_level, journal, settings).run(result);
}

}  // namespace orvane
