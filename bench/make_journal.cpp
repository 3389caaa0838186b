// Writes a long journal for the benchmark: RUNS runs of the sample board,
// one a minute from FIRST (UTC seconds; 2026-12-22T11:05:12Z when not
// given), each one change of JOHN DOE, committed and ended, every tenth an
// undo of the run before it; of the user file USERS (the host path;
// /srv/bbs/C/PCB/MAIN/USERS when not given) and USERS.INF beside it.
//
//   make_journal FILE RUNS [FIRST [USERS]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "journal/journal.h"
#include "journal/journal_line.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: make_journal FILE RUNS [FIRST [USERS]]\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) return 1;
  const long runs = std::atol(argv[2]);
  const std::int64_t first = argc >= 4 ? std::atoll(argv[3]) : 1797937512;
  const std::string users = argc == 5 ? argv[4] : "/srv/bbs/C/PCB/MAIN/USERS";
  std::string previous;
  for (long i = 0; i < runs; ++i) {
    const std::string time = orvane::utc_text(first + 60 * i);
    std::string id = time.substr(0, 4) + time.substr(5, 2) + time.substr(8, 2) + "-" +
                     time.substr(11, 2) + time.substr(14, 2) + time.substr(17, 2) + "-4821";
    const bool undo = i % 10 == 9;
    orvane::JournalLine start{time, id, "start", {{"kind", undo ? "undo" : "run"}}};
    if (undo) start.fields.push_back({"undoes", previous});
    start.fields.push_back({"users", users});
    start.fields.push_back({"users_inf", users + ".INF"});
    orvane::JournalLine change{time,
                               id,
                               "change",
                               {{"block", "2"},
                                {"name", "JOHN DOE"},
                                {"level", "30"},
                                {"users_record", "12"},
                                {"inf_record", "12"},
                                {"field", undo ? "USERS:4507:1e:0a" : "USERS:4507:0a:1e"}}};
    orvane::JournalLine commit{time, id, "commit", {{"changes", "1"}}};
    orvane::JournalLine end{time, id, "end", {{"applied", "1"}, {"left_pending", "0"}}};
    for (const auto* line : {&start, &change, &commit, &end}) {
      const std::string text = orvane::encode_journal_line(*line);
      std::fwrite(text.data(), 1, text.size(), out);
    }
    previous = id;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
