// The journal's words, each named once: its events, the keys of its start
// line and the kinds of run. What each line holds is journal.h's; every
// writer and reader of the journal names them from here.
#pragma once

#include <optional>
#include <string_view>

namespace orvane {

// The events, a line each.
inline constexpr std::string_view kStartEvent = "start";
inline constexpr std::string_view kChangeEvent = "change";
inline constexpr std::string_view kCommitEvent = "commit";
inline constexpr std::string_view kKeptEvent = "kept";
inline constexpr std::string_view kEndEvent = "end";

// The one value of start_key::kEscapes: a backslash is written \x5C.
inline constexpr std::string_view kEscapesBackslash = "backslash";

// The keys of a start line.
namespace start_key {
inline constexpr std::string_view kKind = "kind";
inline constexpr std::string_view kUndoes = "undoes";
inline constexpr std::string_view kUndoesCutShort = "undoes_cut_short";
inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kEscapes = "escapes";
inline constexpr std::string_view kDat = "dat";
inline constexpr std::string_view kDatHost = "dat_host";
inline constexpr std::string_view kBelmarq = "belmarq";
inline constexpr std::string_view kUsers = "users";
inline constexpr std::string_view kUsersId = "users_id";
inline constexpr std::string_view kUsersInf = "users_inf";
inline constexpr std::string_view kIndex = "index";
inline constexpr std::string_view kList = "list";
}  // namespace start_key

// The keys of a commit line: the changes its batch marked done, and each
// change of the batch (from 0) whose fields were not written.
namespace commit_key {
inline constexpr std::string_view kChanges = "changes";
inline constexpr std::string_view kUnwritten = "unwritten";
}  // namespace commit_key

// The keys of a change line (change_line.h says what each holds).
namespace change_key {
inline constexpr std::string_view kBlock = "block";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kBy = "by";
inline constexpr std::string_view kByAlias = "alias";  // kBy's one value
inline constexpr std::string_view kLevel = "level";
inline constexpr std::string_view kUsersRecord = "users_record";
inline constexpr std::string_view kInfRecord = "inf_record";
inline constexpr std::string_view kField = "field";
inline constexpr std::string_view kHolder = "holder";
inline constexpr std::string_view kSession = "session";
}  // namespace change_key

// The keys of a kept line; its record and level are named as a change
// line names them.
namespace kept_key {
inline constexpr std::string_view kOf = "of";
inline constexpr std::string_view kUsersRecord = change_key::kUsersRecord;
inline constexpr std::string_view kLevel = change_key::kLevel;
inline constexpr std::string_view kBy = change_key::kBy;
inline constexpr std::string_view kByEditor = "editor";  // kBy's values
inline constexpr std::string_view kByRestored = "restored";
}  // namespace kept_key

// What a run was: one of BEL.USE's changes (with what it applied again),
// an undo, or a re-apply.
enum class RunKind { kRun, kUndo, kReapply };

inline std::string_view run_kind_word(RunKind kind) {
  switch (kind) {
    case RunKind::kRun:
      return "run";
    case RunKind::kUndo:
      return "undo";
    case RunKind::kReapply:
      return "reapply";
  }
  return "run";
}

// The kind a start line names; nullopt for a word orvane never writes.
inline std::optional<RunKind> run_kind_of(std::string_view word) {
  for (const RunKind kind : {RunKind::kRun, RunKind::kUndo, RunKind::kReapply}) {
    if (run_kind_word(kind) == word) return kind;
  }
  return std::nullopt;
}

}  // namespace orvane
