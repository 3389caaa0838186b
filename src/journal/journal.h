// The journal: every field a run writes into the user files, with the bytes
// it held before, made durable before the first of them is written, so that
// any run can be listed and put back. Lines are those of journal_line.h,
// their words those of journal_words.h; this is the one full statement of
// the format (the manual page gives it to sysops):
//
//   start   kind=run|undo|reapply [undoes=RUN [undoes_cut_short=RUN]] version=V
//           escapes=backslash dat=PATH [dat_host=HOST belmarq=DOSPATH] users=HOST
//           [users_id=DEV:INO] users_inf=HOST index=HOST list=HOST
//   change  block=N name=NAME [by=alias] level=L users_record=R inf_record=I
//           field=FILE:OFFSET:BEFORE[:AFTER] ... [holder=NAME session=TIMES:LAST]
//           (change_line.h; block 0 for a change an undo or a re-apply writes)
//   commit  changes=N [unwritten=P ...]          (the batch's marks are written; the
//                                                changes at P, from 0 in the batch, were not)
//   kept    of=RUN users_record=R level=L by=editor|restored
//           (a change of RUN found put back by the editor or the sysop, or
//           a restored copy: the sysop's, which no session brings back)
//   end     applied=N left_pending=N [reapplied=N] [signal=S] [stopped=WHY]
//           (an undo: put_back=N left=N; a reapply: reapplied=N left=N)
//
// Every line is TIME run=ID EVENT FIELDS... crc=CRC, tab-separated.
// A run that writes nothing into the user files writes no line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/user_files.h"
#include "host/host.h"
#include "host/host_paths.h"
#include "host/status.h"
#include "journal/change_line.h"
#include "journal/journal_line.h"

namespace orvane {

// The permission bits of a journal the run creates, less the umask.
inline constexpr unsigned kJournalMode = 0640;

// What a run's start line says of it.
struct RunStart {
  RunKind kind = RunKind::kRun;
  std::string undoes;  // the id of the run an undo puts back
  // The run cut short before it, whose changes the re-run found in place:
  // the undo puts them back too.
  std::string undoes_cut_short;
  std::string dat;       // PCBoard.DAT as given
  std::string dat_host;  // the host file it named; "" when not known
  std::string belmarq;   // Belmarq's directory as DOS names it; "" when not known
  std::string users;     // the host paths of the files it works on
  std::string users_id;  // which file USERS was, "DEVICE:INODE"; "" when not known
  std::string users_inf;
  std::string index;
  std::string list;
};

// Why a change put back is the sysop's, as a run found it.
enum class KeptAs { kEditor, kRestored };
inline std::string_view kept_as_word(KeptAs as) {
  return as == KeptAs::kEditor ? kept_key::kByEditor : kept_key::kByRestored;
}

// A change of an earlier run found put back, and judged the sysop's.
struct KeptJudgment {
  std::string of;  // the run whose change it is
  std::uint64_t users_record = 0;
  unsigned level = 0;  // the level the record holds
  KeptAs as = KeptAs::kEditor;
};

// The text of a file's identity in the journal: "DEVICE:INODE".
std::string file_id_text(const FileId& id);

// UTC in ISO 8601: 2026-12-22T11:05:12Z.
std::string utc_text(std::int64_t seconds);
// The seconds of a time utc_text wrote; nullopt for text in no such form.
std::optional<std::int64_t> utc_seconds_of(std::string_view text);

class Journal {
 public:
  // The journal at the host path `path`; none for a run without one (-n,
  // --no-journal), and then every call succeeds and writes nothing.
  Journal(Host& host, std::optional<std::string> path, RunStart start);
  Host& host() { return host_; }

  bool enabled() const { return path_.has_value(); }
  const std::string& run_id() const { return run_; }
  // True once the start line is written.
  bool started() const { return started_; }

  // Appends the start line, unless it stands already, and makes it durable.
  Status start();
  // Appends a line per change, after the start line when it is the run's
  // first, and makes them durable. Fails when the journal cannot be
  // opened, written or synced: then nothing of the batch may be written.
  Status changes(std::size_t count, const std::function<JournalChange(std::size_t)>& change);
  // The batch's marks are written: a line that goes out with the next ones.
  // `unwritten`: the changes of the batch (from 0) whose fields were not written.
  void committed(std::size_t changes, const std::vector<std::size_t>& unwritten = {});
  // A change put back that this run judged the sysop's, made durable,
  // after the start line.
  Status kept(const KeptJudgment& judgment);
  // Which file USERS is, for the start line, when it is not written yet.
  void users_file(const FileId& id) {
    if (!started_) start_.users_id = file_id_text(id);
  }
  // The run's end, with its counts, made durable; nothing when it never started.
  Status end(const std::vector<std::pair<std::string, std::string>>& counts);

 private:
  // Writes `text` after the lines waiting, opening the journal first.
  Status write(const std::string& text);
  // write(), then a sync: the lines are durable.
  Status append(const std::string& text);
  JournalLine line(std::string_view event) const;
  std::string start_text() const;

  Host& host_;
  std::optional<std::string> path_;
  std::string label_;  // the path as the console shows it
  RunStart start_;
  std::string run_;
  std::unique_ptr<File> file_;
  std::uint64_t end_ = 0;  // where the next line lands
  std::string waiting_;    // lines written with the next ones
  bool started_ = false;
};

}  // namespace orvane
