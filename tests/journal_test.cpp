// The journal's lines, and what a batch journals of a change whose record an
// earlier change of the same batch already planned.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "board/user_name.h"
#include "journal/change_line.h"
#include "journal/journal.h"
#include "journal/journal_line.h"
#include "journal/journal_reader.h"
#include "journal/told_pending.h"
#include "memory_host.h"
#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

TEST(JournalLineTest, ChecksumsAsZipDoes) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);  // the standard check value
  EXPECT_EQ(crc32(""), 0u);
}

// A name's bytes read back as they were, whatever they hold; a journal of
// an earlier version, which wrote a backslash as it is, reads as it was.
TEST(JournalLineTest, EscapesABackslashSoThatEveryNameReadsBackAsItself) {
  struct Row {
    std::string bytes, text;
  } rows[] = {
      {"JOHN DOE", "JOHN DOE"},
      {"J\\x4fHNNY", "J\\x5Cx4fHNNY"},
      {"C:\\PCB", "C:\\x5CPCB"},
      {std::string("A\x01\xE9\\", 4), "A\\x01\\xE9\\x5C"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(journal_text(row.bytes), row.text);
    EXPECT_EQ(journal_bytes(row.text, JournalEscapes::kBackslash), row.bytes) << row.text;
  }
  struct OldRow {
    std::string text, bytes;
  } old_rows[] = {
      {"J\\x4fHNNY", "J\\x4fHNNY"},  // typed so: 0x4F is no byte it escaped
      {"C:\\PCB\\MAIN", "C:\\PCB\\MAIN"},
      {"A\\x01\\xE9", std::string("A\x01\xE9", 3)},
  };
  for (const OldRow& row : old_rows)
    EXPECT_EQ(journal_bytes(row.text, JournalEscapes::kOld), row.bytes) << row.text;
}

TEST(JournalLineTest, ReadsBackWhatItWritesAndNothingElse) {
  JournalLine line{"2026-12-22T11:05:12Z",
                   "20261222-110512-4821",
                   "change",
                   {{"name", "JOHN DOE"}, {"field", "USERS:4507:0a:1e"}, {"field", "x=y"}}};
  const std::string text = encode_journal_line(line);
  ASSERT_EQ(text.back(), '\n');
  const std::string body = text.substr(0, text.size() - 1);
  std::optional<JournalLine> back = decode_journal_line(body);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->time, line.time);
  EXPECT_EQ(back->run, line.run);
  EXPECT_EQ(back->event, line.event);
  EXPECT_EQ(back->fields, line.fields) << "a value may hold '='; a key may repeat";

  const struct {
    const char* label;
    std::string text;
  } damaged[] = {
      {"a byte changed", std::string(body).replace(body.find("JOHN"), 1, "K")},
      {"cut short", body.substr(0, body.size() - 3)},
      {"no checksum", body.substr(0, body.rfind('\t'))},
      {"the checksum in capitals", body.substr(0, body.size() - 8) +
                                       [&] {
                                         std::string crc = body.substr(body.size() - 8);
                                         for (char& c : crc)
                                           c = static_cast<char>(
                                               std::toupper(static_cast<unsigned char>(c)));
                                         return crc;
                                       }()},
      {"empty", ""},
  };
  for (const auto& d : damaged) {
    if (d.text == body) continue;  // a checksum with no letter in it
    EXPECT_FALSE(decode_journal_line(d.text)) << d.label;
  }
  // A sound checksum over text that is not a line of the journal's form.
  JournalLine no_run = line;
  std::string formless = encode_journal_line(no_run);
  formless.replace(formless.find("\trun="), 5, "\tnur=");
  const std::string formless_body = formless.substr(0, formless.rfind('\t'));
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", crc32(formless_body));
  EXPECT_FALSE(decode_journal_line(formless_body + "\tcrc=" + crc));
}

TEST(JournalLineTest, ReadsHexAndNumbersStrictly) {
  EXPECT_EQ(from_hex("00ff1e"), (std::vector<std::uint8_t>{0x00, 0xFF, 0x1E}));
  for (const char* bad : {"0", "0g", "FF", " 1"})
    EXPECT_FALSE(from_hex(bad)) << bad;
  EXPECT_EQ(parse_number("4507"), 4507u);
  for (const char* bad : {"", "-1", "12a", "99999999999999999999"})
    EXPECT_FALSE(parse_number(bad)) << bad;
}

// A change line reads back as the change it was written from, each field
// known by its place; a line orvane would not write is no change.
TEST(ChangeLineTest, ReadsBackWhatItWritesAndRefusesWhatItWouldNot) {
  JournalChange change;
  change.block = 2;
  change.name = "JOHN DOE";
  change.level = 30;
  change.users_record = 12;
  change.inf_record = 11;
  const auto name = pad_name("JOHN DOE");
  const auto jane = pad_name("JANE DOE");
  change.writes = {
      {UserField::kName, 4400, FieldBytes(name), FieldBytes(name)},
      {UserField::kFlags, 4500, {0x14}, {0x15}},
      {UserField::kSecurityLevel, 4507, {10}, {30}},
      {UserField::kLastConference, 4592, {7}, {0}},
      {UserField::kLastConferenceWide, 4798, {7, 0}, {0, 0}},
      {UserField::kInfName, 699, FieldBytes(name), FieldBytes(jane)},
  };
  std::string text;
  JournalLineWriter writer(text, "2026-12-22T11:05:12Z", "20261222-110512-4821", "change");
  encode_change(change, change.name, writer);
  writer.end();
  EXPECT_NE(text.find("\tfield=USERS:4400:" + to_hex(name) + "\tfield=USERS:4500:14:15\t"),
            std::string::npos)
      << "a field written as it was is told once: " << text;
  const std::optional<JournalLine> line = decode_journal_line(text.substr(0, text.size() - 1));
  ASSERT_TRUE(line);
  const std::optional<JournalChange> back = decode_change(*line, JournalEscapes::kBackslash);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->block, 2u);
  EXPECT_EQ(back->name, "JOHN DOE");
  EXPECT_EQ(back->level, 30u);
  EXPECT_EQ(back->users_record, 12u);
  EXPECT_EQ(back->inf_record, 11u);
  ASSERT_EQ(back->writes.size(), change.writes.size());
  for (std::size_t i = 0; i < change.writes.size(); ++i) {
    const FieldWrite& w = back->writes[i];
    EXPECT_EQ(w.field, change.writes[i].field) << i;
    EXPECT_EQ(w.offset, change.writes[i].offset) << i;
    EXPECT_TRUE(std::ranges::equal(w.before, change.writes[i].before)) << i;
    EXPECT_TRUE(std::ranges::equal(w.after, change.writes[i].after)) << i;
  }

  const struct {
    const char* label;
    std::vector<std::pair<std::string, std::string>> fields;
  } refused[] = {
      {"no name",
       {{"level", "30"},
        {"users_record", "12"},
        {"inf_record", "12"},
        {"field", "USERS:4507:0a:1e"}}},
      {"no field", {{"name", "J"}, {"level", "30"}, {"users_record", "12"}, {"inf_record", "12"}}},
      {"a level past 255",
       {{"name", "J"},
        {"level", "256"},
        {"users_record", "12"},
        {"inf_record", "12"},
        {"field", "USERS:4507:0a:1e"}}},
      {"record 0",
       {{"name", "J"},
        {"level", "30"},
        {"users_record", "0"},
        {"inf_record", "12"},
        {"field", "USERS:4507:0a:1e"}}},
      {"another record's level",
       {{"name", "J"},
        {"level", "30"},
        {"users_record", "12"},
        {"inf_record", "12"},
        {"field", "USERS:4107:0a:1e"}}},
      {"a byte no change writes",
       {{"name", "J"},
        {"level", "30"},
        {"users_record", "12"},
        {"inf_record", "12"},
        {"field", "USERS:4508:0a:1e"}}},
      {"the level two bytes wide",
       {{"name", "J"},
        {"level", "30"},
        {"users_record", "12"},
        {"inf_record", "12"},
        {"field", "USERS:4507:0a00:1e00"}}},
      {"another file",
       {{"name", "J"},
        {"level", "30"},
        {"users_record", "12"},
        {"inf_record", "12"},
        {"field", "PCBOARD.DAT:0:0a:1e"}}},
      {"before and after of two widths",
       {{"name", "J"},
        {"level", "30"},
        {"users_record", "12"},
        {"inf_record", "12"},
        {"field", "USERS:4507:0a:1e1e"}}},
  };
  for (const auto& r : refused) {
    JournalLine forged{"2026-12-22T11:05:12Z", "20261222-110512-4821", "change", r.fields};
    EXPECT_FALSE(decode_change(forged, JournalEscapes::kBackslash)) << r.label;
  }
}

// A second change of a user in the same batch is journaled, and checked,
// against the bytes the first leaves: the level it replaces is the first's.
// Where a run's change lines start, kept as steps: read back the same in
// any order, across steps too long for four bytes (another run's lines of
// gigabytes between two), with the commits where they came.
TEST(ChangesAtTest, ReadsBackEveryStartInAnyOrder) {
  const std::vector<std::uint64_t> starts = {
      0, 700, 1400, 3'000'000'000, 3'000'000'700, 9'000'000'000, 9'000'000'800};
  ChangesAt at;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    at.add(starts[i]);
    if (i == 2 || i == 4) at.commit();  // the last two stay uncommitted
  }
  const auto want = [&](std::size_t i) { return starts[i] | (i <= 4 ? kCommittedBit : 0); };
  ASSERT_EQ(at.size(), starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i)
    EXPECT_EQ(at[i], want(i)) << "forward " << i;
  for (std::size_t i = starts.size(); i-- > 0;)
    EXPECT_EQ(at[i], want(i)) << "backward " << i;
  for (const std::size_t i : {5u, 1u, 6u, 3u, 0u, 4u, 2u})
    EXPECT_EQ(at[i], want(i)) << "jump " << i;
}

TEST(JournalTest, ALaterChangeOfARecordInTheBatchJournalsThePlannedBytes) {
  const std::vector<Pending> pending = {{1, 12, "JOHN DOE", 30}, {2, 12, "JOHN DOE", 40}};
  TempDir dir;
  write_board(dir.path(), pending);
  TestHost host = board_host(dir.path());
  InProcessRun run = run_in_process(host, {"C:\\PCB\\PCBoard.DAT"});
  ASSERT_EQ(run.status, 0) << run.out;
  const Bytes journal = read_file(on_disk(dir.path(), kJournal));
  const std::string text = normalized_journal(journal, dir.path());
  // The first spells the name as the change does, changes the level 10
  // (0a) to 30 (1e) and sets the dirty flag; the second finds that name,
  // 30 and the flag set, and the conferences already 0.
  EXPECT_NE(text.find("\tchange\tblock=1\tname=JOHN DOE\tlevel=30\tusers_record=12\tinf_record=12"
                      "\tfield=USERS:4400:6a6f686e20646f652020202020202020202020202020202020:"
                      "4a4f484e20444f452020202020202020202020202020202020"
                      "\tfield=USERS:4500:14:15\tfield=USERS:4507:0a:1e\tfield=USERS:4592:09:00"
                      "\tfield=USERS:4798:2c01:0000"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\tchange\tblock=2\tname=JOHN DOE\tlevel=40\tusers_record=12\tinf_record=12"
                      "\tfield=USERS:4400:4a4f484e20444f452020202020202020202020202020202020"
                      "\tfield=USERS:4500:15\tfield=USERS:4507:1e:28\tfield=USERS:4592:00"
                      "\tfield=USERS:4798:0000"
                      "\tfield=USERS.INF:699:4a4f484e20444f452020202020202020202020202020202020"
                      "\tholder=JOHN DOE\tsession=207:32363132323232323a3436\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\tcommit\tchanges=2\n"), std::string::npos) << text;
  EXPECT_EQ(read_file(dir.path() + "/" + kUsers)[11 * 400 + 107], 40);
}

// The journal's text is the same whatever the console speaks: a path with
// 'ö' and a name with the byte 0x8E are recorded as their bytes, escaped,
// and read back as those bytes.
TEST(JournalTest, TheJournalsTextDoesNotDependOnTheLocale) {
  std::string texts[2];
  for (const bool utf8 : {false, true}) {
    TempDir dir;
    TestHost host;
    host.cwd = dir.path();
    host.utf8 = utf8;
    RunStart start;
    start.dat = "C:\\PCB\\PCBOARD.DAT";
    start.users = "/srv/b\xC3\xB6rd/USERS";
    start.users_inf = "/srv/b\xC3\xB6rd/USERS.INF";
    Journal journal(host, dir.path() + "/journal", start);
    JournalChange change;
    change.block = 2;
    change.name = "J\x8ERG";
    change.level = 30;
    change.users_record = 12;
    change.inf_record = 12;
    change.writes.push_back(
        {UserField::kSecurityLevel, 4507, FieldBytes(Bytes{10}), FieldBytes(Bytes{30})});
    ASSERT_TRUE(journal.changes(1, [&](std::size_t) { return change; }).is_ok());
    ASSERT_TRUE(journal.end({}).is_ok());
    const Bytes bytes = read_file(dir.path() + "/journal");
    texts[utf8] = std::string(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_NE(texts[1].find("\tusers=/srv/b\\xC3\\xB6rd/USERS\t"), std::string::npos) << texts[1];
  const std::size_t at = texts[1].find("\tchange\t");
  ASSERT_NE(at, std::string::npos);
  const std::size_t from = texts[1].rfind('\n', at) + 1;
  const std::string line = texts[1].substr(from, texts[1].find('\n', at) - from);
  EXPECT_NE(line.find("\tname=J\\x8ERG\t"), std::string::npos) << line;
  const std::optional<JournalLine> decoded = decode_journal_line(line);
  ASSERT_TRUE(decoded);
  const std::optional<JournalChange> back = decode_change(*decoded, JournalEscapes::kBackslash);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "J\x8ERG") << "the bytes, not their console form";
}

// A journal of years of runs: quiet runs, runs of a change each, an undo
// now and then; `spoil` flips a byte of the change line of that run.
struct YearsOfRuns {
  std::string text;
  std::vector<std::string> ids;
};
YearsOfRuns years_of_runs(std::size_t runs, std::optional<std::size_t> spoil = std::nullopt) {
  YearsOfRuns y;
  for (std::size_t i = 0; i < runs; ++i) {
    const std::string time = utc_text(1700000000 + 300 * static_cast<std::int64_t>(i));
    const std::string id = time.substr(0, 4) + time.substr(5, 2) + time.substr(8, 2) + "-" +
                           time.substr(11, 2) + time.substr(14, 2) + time.substr(17, 2) + "-7";
    const bool undo = i % 7 == 6;
    JournalLine start{time, id, "start", {{"kind", undo ? "undo" : "run"}}};
    if (undo) start.fields.push_back({"undoes", y.ids.back()});
    std::string lines = encode_journal_line(start);
    if (i % 3 != 0 || undo) {
      std::string change = encode_journal_line(
          {time, id, "change", {{"block", "2"}, {"users_record", "12"}, {"n", std::to_string(i)}}});
      if (spoil == i) change[change.find("\tn=") + 3] ^= 1;
      lines += change;
      if (i % 5 != 0) lines += encode_journal_line({time, id, "commit", {{"changes", "1"}}});
    }
    if (i % 11 != 10) lines += encode_journal_line({time, id, "end", {}});
    y.text += lines;
    y.ids.push_back(id);
  }
  return y;
}

// A read of the journal's end holds the runs a read of the whole journal
// ends with, each as that read tells it, their spoilt lines numbered in
// the whole journal; and the whole journal when a run begun before its
// end still writes there.
TEST(JournalEndTest, ReadsTheRunsTheWholeJournalEndsWith) {
  struct Row {
    const char* what;
    std::size_t spoil;      // the run whose change line is flipped
    std::size_t want_runs;  // enough when the end holds this many runs
  };
  const std::size_t runs = 3000;  // some 600 KB
  for (const Row row : {Row{"the last run", runs, 1}, Row{"a hundred runs", runs, 100},
                        Row{"a spoilt run among them", runs - 40, 100},
                        Row{"the last two thousand", runs - 1500, 2000},
                        Row{"more runs than there are", runs, runs + 1}}) {
    SCOPED_TRACE(row.what);
    const YearsOfRuns y = years_of_runs(runs, row.spoil);
    MemoryHost host;
    host.files["/j"] = Bytes(y.text.begin(), y.text.end());
    JournalRead whole;
    ASSERT_TRUE(read_journal(host, "/j", y.ids[runs - 3], whole, 50).is_ok());
    ASSERT_EQ(whole.runs.size(), runs);
    JournalRead end;
    ASSERT_TRUE(read_journal_end(host, "/j", y.ids[runs - 3], end, 50, [&](const JournalRead& r) {
                  return r.runs.size() >= row.want_runs;
                }).is_ok());
    ASSERT_GE(end.runs.size(), std::min(row.want_runs, runs));
    EXPECT_LT(end.runs.size(), row.want_runs * 4 + 700) << "it read as far back as it needed";
    EXPECT_EQ(end.from == 0, end.runs.size() == runs);
    const std::size_t skipped = runs - end.runs.size();
    for (std::size_t i = 0; i < end.runs.size(); ++i) {
      const JournalRun& a = end.runs[i];
      const JournalRun& b = whole.runs[skipped + i];
      ASSERT_EQ(a.id, b.id);
      EXPECT_EQ(
          std::tie(a.kind, a.undoes, a.changes, a.committed, a.ended, a.spoilt_line, a.spoilt_why),
          std::tie(b.kind, b.undoes, b.changes, b.committed, b.ended, b.spoilt_line, b.spoilt_why))
          << a.id;
    }
    ASSERT_EQ(end.full.size(), whole.full.size());
    for (std::size_t k = 0; k < end.full.size(); ++k)
      EXPECT_EQ(end.full[k], whole.full[k]);
    const std::vector<bool> undone = undone_runs(whole);
    EXPECT_EQ(undone_runs(end),
              std::vector<bool>(undone.end() - static_cast<long>(end.runs.size()), undone.end()));
    // The last change lines, the same whichever way read.
    ASSERT_EQ(end.recent.size(), whole.recent.size());
    for (std::size_t k = 0; k < end.recent.size(); ++k) {
      EXPECT_EQ(end.runs[end.recent[k].run].id, whole.runs[whole.recent[k].run].id);
      EXPECT_EQ(end.recent[k].at, whole.recent[k].at);
      EXPECT_EQ(end.recent[k].committed, whole.recent[k].committed);
    }
  }

  // The first run, never ended, writes a line at the end: only the whole
  // journal tells it.
  YearsOfRuns y = years_of_runs(runs);
  y.text += encode_journal_line({"2024-01-01T00:00:00Z", y.ids[0], "commit", {{"changes", "0"}}});
  MemoryHost host;
  host.files["/j"] = Bytes(y.text.begin(), y.text.end());
  JournalRead end;
  ASSERT_TRUE(read_journal_end(host, "/j", std::nullopt, end, 0, [](const JournalRead& r) {
                return !r.runs.empty();
              }).is_ok());
  EXPECT_EQ(end.from, 0u);
  EXPECT_EQ(end.runs.size(), runs);
}

// What a quiet run told is kept beside the journal for the next run: a
// change left pending for the same reason is told once; one left for
// another reason, or no longer met, is told anew; a damaged file is as none.
// Its files alone are the host it needs.
TEST(ToldPendingTest, TellsAChangeOnceForOneReasonAndReadsADamagedFileAsNone) {
  MemoryFiles files;
  const std::string path = told_pending_path("/state/journal");
  const auto run = [&](std::vector<std::pair<std::uint64_t, std::string>> left) {
    ToldPending told(files, path);
    std::vector<bool> before;
    for (const auto& [record, why] : left)
      before.push_back(told.told_before(record, why));
    EXPECT_EQ(told.save(), 0);
    return before;
  };
  EXPECT_EQ(run({{12, "User is online at node 4"}, {13, "Not found"}}),
            (std::vector<bool>{false, false}));
  ASSERT_EQ(files.files.at("/state/journal.told").size(), 2u * 17) << "a key of 16 digits a line";
  EXPECT_EQ(run({{12, "User is online at node 4"}, {13, "Sysop line"}}),
            (std::vector<bool>{true, false}));
  EXPECT_EQ(run({{13, "Not found"}, {12, "User is online at node 4"}}),
            (std::vector<bool>{false, true}))
      << "what the last run did not tell is forgotten";
  files.files["/state/journal.told"] = text_bytes("0123456789abcdeg\n");
  EXPECT_EQ(run({{12, "User is online at node 4"}}), (std::vector<bool>{false}));
}

}  // namespace
}  // namespace orvane::test
