// The built orvane binary, run as a sysop runs it: from Belmarq's directory,
// with drive C: mapped, on a temporary copy of a board. Every case compares
// the exit status, the console bytes and every byte of every file of the
// board, and then the same of a run that takes one change at a time.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "board/bytes.h"
#include "board/user_files.h"
#include "journal/journal.h"
#include "journal/journal_line.h"
#include "journal_check.h"
#include "messages.h"
#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

// A reference rather than a copy: binding it needs no constructed string, so it does not depend on
// the order in which globals of different source files are built.
const std::string& kBanner = kBannerText;
// The summary of a run that met pending changes: `applied` applied, `left`
// left pending.
std::string done(int applied, int left = 0, int again = 0) {
  // Traced: done(3, 2) ends in "3 change(s) applied, 2 left pending for the next run." and done(0,
  // 2, 1) in "0 change(s) applied, 1 applied again, 2 left pending for the next run." The full
  // stop comes from the last part, so it is written in both of its branches. An overload below
  // takes a name first and returns a list record instead, so the type of the first argument picks
  // the meaning.
  return "\nFinished!, All Files Corrected.\n\n" + std::to_string(applied) + " change(s) applied" +
         (again == 0 ? "" : ", " + std::to_string(again) + " applied again") +
         (left == 0 ? std::string(".\n")
                    : ", " + std::to_string(left) + " left pending for the next run.\n");
}
// The whole summary of a run that finds no pending record. It has neither the "All Files
// Corrected" line nor a count, so a row cannot get it from done(0).
const std::string kNothing = "Finished!  < No Records To Change>\n";
// A run that found nothing pending and applied one change again.
const std::string kNothingButOneAgain = kNothing + "0 change(s) applied, 1 applied again.\n";
// Starts with a newline because the program has already printed "Changing NAME ..." on the same
// console line when the lookup fails.
const std::string kNotFound = "\nRecord not found in PCBNDX File, Continuing with next user.\n";
// A USERS.INF record with the PCBALIAS add-on: the sample's 43 bytes and the alias's 25.
constexpr std::uint32_t kAliasRecordSize = 43 + 25;
// The text a run prints when PCBoard.DAT cannot be opened or is not given. It takes the place of
// the banner, so rows that expect it do not add kBanner.
const std::string& kDatFailure = kDatFailureText;

// Goes to standard error once for a run, however many changes were held back at the sysop's line.
// Rows with two such refusals expect it a single time.
const std::string kSysopAdvice =
    "orvane: a change that would give or take the sysop's rights is left pending; check it in "
    "Belmarq, and run with --allow-sysop-level to apply it\n";
std::string online_advice(int node) {
  // The node number appears twice, once in the sentence and once inside the USERNET command the
  // sysop would type, so both have to come from the same argument.
  return "orvane: a change waits for its caller to leave node " + std::to_string(node) +
         "; if that node crashed, clear it with USERNET C:\\PCB\\MAIN\\USERNET.XXX " +
         std::to_string(node) + " Z or in the node monitor\n";
}

std::string caller_file_advice(int node) {
  // The counterpart of online_advice for a caller known from PCBOARD.SYS. It offers no USERNET
  // command, since here the caller's name comes from that file and not from the node status file.
  return "orvane: a change waits for its caller to leave node " + std::to_string(node) +
         "; that node's PCBOARD.SYS names the caller until the log-off\n";
}

std::string complete(const std::string& name) {
  // The dots are progress marks, and their number tells how far a change got: one before the index
  // file is opened, three before USERS, five before USERS.INF, seven when the user's records are
  // checked, and nine when everything is written. A row that expects another number of dots
  // expects the change to stop at another step.
  return "Changing " + name + " .........Complete!\n";
}
std::string missed(const std::string& name) {
  // Three dots: the index file was opened and searched, and the user files were not reached.
  return "Changing " + name + " ..." + kNotFound;
}
std::string invalid(const std::string& name, int block) {
  // One dot, as the name is judged before an index file is opened. `block` is the record's place
  // in BEL.USE counted from 1, done records included.
  return "Changing " + name + " .\nInvalid name in BEL.USE record " + std::to_string(block) +
         ", Continuing with next user.\n";
}

// The board under test, rooted in a temporary directory.
struct Board {
  // Host path of the temporary directory. Drive C: is its subdirectory C, so paths relative to it
  // start with "C/"; a file put directly here lies outside the drive.
  std::string root;
  std::string at(const std::string& rel) const { return on_disk(root, rel); }
  void write(const std::string& rel, const Bytes& bytes) const {
    // Some rows write to places the sample board may not have yet, such as the journal's
    // directory, so the parents are made first. Existing directories are left alone.
    std::filesystem::create_directories(std::filesystem::path(at(rel)).parent_path());
    sample::write_file(at(rel), bytes);
  }
  void write(const std::string& rel, const std::string& text) const {
    // Text goes through the same byte path as everything else, so a line end is exactly what the
    // row spells out.
    write(rel, Bytes(text.begin(), text.end()));
  }
  void remove(const std::string& rel) const { ::unlink(at(rel).c_str()); }
  void changes(const std::vector<Bytes>& records) const {
    // Replaces the whole list, so what an earlier setup step put there is gone. The header takes
    // 62 bytes and so does a record, which puts record n at offset 62 * n: the first at 62, the
    // second at 124.
    Bytes list = sample::change_list_header();
    for (const Bytes& r : records)
      list.insert(list.end(), r.begin(), r.end());
    write(kChangeList, list);
  }
  // Writes the entries as given, without sorting them or checking the letter. Rows depend on that
  // to build files that are out of order, list a name twice or hold a name that belongs elsewhere.
  // An empty list leaves a file of no bytes, which is not the same as a missing file.
  void index(char letter, const std::vector<std::pair<std::uint16_t, std::string>>& entries) const {
    Bytes bytes;
    for (const auto& [record, name] : entries) {
      Bytes e = sample::index_entry(record, name);
      bytes.insert(bytes.end(), e.begin(), e.end());
    }
    write(std::string(kMainDir) + "/PCBNDX." + letter, bytes);
  }
  void swap_users_inf_names(std::uint16_t a, std::uint16_t b) const {
    // Exchanges just the 25 name bytes of two records counted from 1; the rest of both records
    // stays put. Together with set_users_inf_number() it can build a board whose USERS.INF order
    // differs from that of USERS and is still consistent.
    Bytes inf = read_file(at(kUsersInf));
    for (std::size_t i = 0; i < 25; ++i) {
      std::swap(inf[kSampleInfFirst + (a - 1) * kSampleInfRecordSize + i],
                inf[kSampleInfFirst + (b - 1) * kSampleInfRecordSize + i]);
    }
    write(kUsersInf, inf);
  }
  void nodes(const std::vector<sample::Node>& records) const {
    // Replaces the sample's node status file with one of 25 nodes, so callers the sample board had
    // on its nodes are gone unless a row lists them again.
    write("C/PCB/MAIN/USERNET.XXX", sample::node_status_file(25, records));
  }
  // Patches `bytes` into file `rel` at `offset`.
  void patch_file(const std::string& rel, std::size_t offset, const Bytes& bytes) const {
    Bytes file = read_file(at(rel));
    patch(file, offset, bytes);
    write(rel, file);
  }
  void append(const std::string& rel, const Bytes& bytes) const {
    Bytes file = read_file(at(rel));
    file.insert(file.end(), bytes.begin(), bytes.end());
    write(rel, file);
  }
  void set_dat_line(std::size_t n, const std::string& value) const {
    const Bytes bytes = read_file(at(kDat));
    std::string dat(bytes.begin(), bytes.end());
    std::size_t from = 0;
    for (std::size_t i = 1; i < n; ++i)
      from = dat.find('\n', from) + 1;
    dat.replace(from, dat.find('\r', from) - from, value);
    write(kDat, dat);
  }
  void set_users_inf_number(std::uint16_t record, std::uint32_t inf) const {
    // The link to USERS.INF is a 32-bit number at byte 385 of the 400-byte record. For record 12
    // that is 11 * 400 + 385 = 4785. Record numbers start at 1, so 0 must not be passed.
    Bytes users = read_file(at(kUsers));
    put_u32(users, (record - 1) * 400u + 385, inf);
    write(kUsers, users);
  }
};

Bytes pending(std::uint8_t security, const std::string& name) {
  // Status 0 marks the record as still to do, and the user record number is 0 because nobody has
  // looked the user up yet.
  return sample::change_record(0, security, name, 0);
}
Bytes done(const std::string& name, std::uint16_t record) {
  // A record as a run leaves it: status 1 and the USERS record it went to. Runs skip it, so the
  // level 20 is never applied and has no bearing on a row.
  return sample::change_record(1, 20, name, record);
}

// The board as its system manager leaves it: the PCBALIAS add-on in
// USERS.INF with `aliases`, and an index entry for every USERS record's name
// and every alias, each file in the order of its padded names; equal names
// in the order the manager's sort leaves them, which is not record order
// (here: the aliases as given, then the records from the last down).
void manager_board(const Board& b,
                   const std::vector<std::pair<std::uint16_t, std::string>>& aliases) {
  // The names come from USERS as it stands on disk, not from the sample's list. A row that wants a
  // changed name in the index has to patch USERS before it calls this function.
  Bytes users = read_file(b.at(kUsers));
  std::vector<std::string> names;
  for (std::size_t r = 0; r * 400 < users.size(); ++r) {
    std::string name(users.begin() + static_cast<long>(r * 400),
                     users.begin() + static_cast<long>(r * 400 + 25));
    // For a name of blanks alone find_last_not_of() gives npos, npos + 1 wraps to 0, and erase(0)
    // leaves an empty string. Such a record still gets an index entry, filed under A.
    names.push_back(name.erase(name.find_last_not_of(' ') + 1));
  }
  // USERS.INF is rebuilt from scratch with records of 68 bytes. The sample's add-on entry at byte
  // 16 is then overwritten: 15 bytes of name, the version at +15, the size per record at +17 and
  // the add-on's offset within the record at +30. Offset 43 plus size 25 makes 68, so the header
  // adds up and the program accepts it.
  Bytes inf = sample::users_inf_file(names, 1, kAliasRecordSize);
  patch(inf, 16, Bytes(15, 0));
  patch(inf, 16, text_bytes("PCBALIAS"));
  put_u16(inf, 16 + 15, 10);
  put_u16(inf, 16 + 17, 25);
  put_u32(inf, 16 + 30, 43);
  for (const auto& [record, alias] : aliases)
    patch(inf, kSampleInfFirst + (record - 1) * kAliasRecordSize + 43, padded(alias));
  b.write(kUsersInf, inf);
  std::vector<std::pair<std::uint16_t, std::string>> entries = aliases;
  // Counts down without going below zero: the test reads r before it is decremented, so the body
  // sees 11 down to 0 for twelve names and adds records 12 to 1.
  for (std::size_t r = names.size(); r-- > 0;)
    entries.emplace_back(static_cast<std::uint16_t>(r + 1), names[r]);
  // It must be a stable sort. Equal names keep the order in which they were added, aliases first
  // and then the highest record, and the rows about shared names expect "records 12 and 7" in just
  // that order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
    return padded(x.second) < padded(y.second);
  });
  // Writes all 26 files, empty ones too, so no entry of the sample's own index survives.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::vector<std::pair<std::uint16_t, std::string>> in_file;
    for (const auto& e : entries) {
      const auto first = static_cast<unsigned char>(e.second.empty() ? 0 : e.second[0]);
      // The first byte decides the file, and both ends are open. "2LIVE CREW" starts with 0x32,
      // below 'A', and goes to A, as does an empty name; "john doe" starts with 0x6A, above 'Z',
      // and goes to Z.
      const char file = first <= 'A' ? 'A' : first >= 'Z' ? 'Z' : static_cast<char>(first);
      if (file == letter) in_file.push_back(e);
    }
    b.index(letter, in_file);
  }
}

// One row of the table. The fields are filled by position, so a new one belongs at the end, or
// existing rows would take their values for the wrong member. What a row leaves out means a run
// that succeeds, prints nothing to standard error and changes no file of the board.
struct Case {
  std::string label;
  // Runs twice for a row, on two separate copies of the sample board, and has to build the same
  // board both times. It is called without a check, so a row that alters nothing passes an empty
  // lambda, not an empty function.
  std::function<void(const Board&)> setup;
  // Console text expected in full. It may hold the marks <root>, <journal>, <run1> and
  // <run1-time>, which the test replaces before it compares.
  std::string out;
  int status = 0;
  // Receives the files as they are after setup and before the run, and edits them into what the
  // run should leave. Left at its default, it claims that the run changes nothing. The journal is
  // not part of this comparison.
  std::function<void(Files&)> expect = [](Files&) {};
  std::string err = "";
  std::vector<std::string> args = {"C:\\PCB\\PCBoard.DAT"};
  // When false the drive variable is left out of the environment, for both the binary and the
  // second run inside the test.
  bool map_drive = true;
  bool err_is_prefix = false;  // standard error only starts with `err`
  // The journal the run leaves, as snapshot() reads it ("" for none);
  // unset: any sound journal that names every byte the run changed.
  std::optional<std::string> journal = std::nullopt;
  std::string journal_file = kJournal;  // where it is kept
  std::string name = "";                // the test's name, made from the label
};

// The board shows a caller's alias on the node when line 264 says so; with
// the PCBALIAS add-on in USERS.INF, the alias is matched whatever it says.
struct AliasAddOn {
  // The board's own add-on is {10, 25}. The rows change one of the two numbers at a time to show
  // that both have to match before the bytes are read as an alias.
  std::uint16_t version;
  std::uint16_t part;
};
void alias_inf(const Board& b, AliasAddOn addon) {
  // The alias part follows the 43 bytes of the plain record, so the record size moves with the
  // part: 68 for 25 bytes and 63 for 20. The header stays consistent either way, so what the rows
  // test is the recognition of the add-on, not a damaged header.
  const std::uint32_t record_size = 43 + addon.part;
  std::vector<std::string> names;
  for (const sample::User& u : sample::sample_users())
    names.push_back(u.name);
  Bytes inf = sample::users_inf_file(names, 1, record_size);
  patch(inf, 16, Bytes(15, 0));
  patch(inf, 16, text_bytes("PCBALIAS"));
  put_u16(inf, 16 + 15, addon.version);
  put_u16(inf, 16 + 17, addon.part);
  put_u32(inf, 16 + 30, 43);
  // JOHN DOE's record is the twelfth, so eleven records lie before it, after 50 bytes of header
  // and add-on table. With 68-byte records that is offset 798, and the alias starts 43 bytes
  // further on, at 841. Blanks go in first because the alias is shorter than its field.
  const std::size_t john = 50 + 11 * record_size;
  patch(inf, john + 43, Bytes(addon.part, ' '));
  patch(inf, john + 43, text_bytes("JD THE KID"));
  b.write(kUsersInf, inf);
}

std::vector<Case> cases() {
  auto no_setup = [](const Board&) {};
  std::vector<Case> c;
  // The sample list has seven records. Five are pending: 2, 3, 5, 6 and 7. ZED NOBODY is in no
  // index file and KAREN WOODS would reach the sysop level of 110, so three are applied and two
  // stay. Two rows of journal_cases() copy this row as cases().front(), so it has to remain the
  // first.
  c.push_back({"the sample board", no_setup,
               kBanner + complete("JOHN DOE") + missed("ZED NOBODY") + complete("2LIVE CREW") +
                   complete("SUSAN HOLT") +
                   "Changing KAREN WOODS .......\nLevel 110 is the sysop level or above "
                   "(PCBoard.DAT line 8), Continuing with next user.\n" +
                   done(3, 2),
               0,
               [](Files& f) {
                 // The arguments are the USERS record, the USERS.INF record, the name and the new
                 // level. expect_done() takes the place in the list, then the USERS record the run
                 // notes there.
                 expect_user_change(f, 12, 12, "JOHN DOE", 30);
                 expect_done(f, 2, 12);
                 expect_user_change(f, 8, 8, "2LIVE CREW", 20);
                 expect_done(f, 5, 8);
                 expect_user_change(f, 10, 10, "SUSAN HOLT", 100);
                 expect_done(f, 6, 10);
               },
               kSysopAdvice});
  c.push_back({"the road of one change",
               [](const Board& b) { b.changes({pending(30, "JOHN DOE")}); },
               kBanner + complete("JOHN DOE") + done(1), 0,
               [](Files& f) {
                 expect_user_change(f, 12, 12, "JOHN DOE", 30);
                 expect_done(f, 1, 12);
               }});
  c.push_back(
      {"a list with its header only", [](const Board& b) { b.changes({}); }, kBanner + kNothing});
  // Thirty bytes do not even fill the 62-byte header. The run treats that as a list with nothing
  // to do, not as an error, and leaves the file as it is.
  c.push_back({"a list shorter than its header",
               [](const Board& b) { b.write(kChangeList, Bytes(30, 'H')); }, kBanner + kNothing});
  c.push_back({"every record done",
               [](const Board& b) {
                 b.changes({done("JOHN DOE", 12), done("MARY CHEN", 4)});
               },
               kBanner + kNothing});
  // A miss must not end the run: the next record is still handled, and the one not found keeps its
  // pending status for a later run.
  c.push_back({"a miss, then a hit",
               [](const Board& b) {
                 b.changes({pending(20, "NOBODY"), pending(30, "JOHN DOE")});
               },
               kBanner + missed("NOBODY") + complete("JOHN DOE") + done(1, 1), 0,
               [](Files& f) {
                 expect_user_change(f, 12, 12, "JOHN DOE", 30);
                 expect_done(f, 2, 12);
               }});
  // Both are written in the order of the list, so the level ends at 40 and both records are
  // marked. The binary may hold the two in one batch, so the second has to build on the result of
  // the first.
  c.push_back({"the same name twice",
               [](const Board& b) {
                 b.changes({pending(30, "JOHN DOE"), pending(40, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + complete("JOHN DOE") + done(2), 0,
               [](Files& f) {
                 expect_user_change(f, 12, 12, "JOHN DOE", 40);
                 expect_done(f, 1, 12);
                 expect_done(f, 2, 12);
               }});
  // 1100 done records put the pending one at 62 + 1100 * 62 = 68262, past 65535. An offset kept in
  // 16 bits would wrap and mark a record near the start of the list.
  c.push_back({"a record 64 KB into the list",
               [](const Board& b) {
                 std::vector<Bytes> records(1100, done("MARY CHEN", 4));
                 records.push_back(pending(30, "JOHN DOE"));
                 b.changes(records);
               },
               kBanner + complete("JOHN DOE") + done(1), 0,
               [](Files& f) {
                 expect_user_change(f, 12, 12, "JOHN DOE", 30);
                 expect_done(f, 1101, 12);  // at offset 68262
               }});
  // A name has to match as a whole. PCBNDX.J holds both "JOHN DOE" and "JOHNNY B", which start
  // with the same four letters, and a comparison over the length of the wanted name would pick one
  // of them.
  c.push_back({"JOHN is not JOHNNY B", [](const Board& b) { b.changes({pending(90, "JOHN")}); },
               kBanner + missed("JOHN") + done(0, 1)});
  // Every equal entry counts: the record among them that holds the user
  // is the user's, whichever entry comes first.
  c.push_back({"a deleted entry before the user's",
               [](const Board& b) {
                 b.index('J', {{0, "JOHN DOE"}, {12, "JOHN DOE"}});
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0,
               [](Files& f) {
                 expect_user_change(f, 12, 12, "JOHN DOE", 30);
                 expect_done(f, 1, 12);
               }});
  // Record 7 belongs to JOHNNY B and record 99 is past the twelve records of USERS. Neither of
  // these entries stops the search while a later one leads to a record that does hold JOHN DOE.
  c.push_back({"another user's entry before the user's",
               [](const Board& b) {
                 b.index('J', {{7, "JOHN DOE"}, {99, "JOHN DOE"}, {12, "JOHN DOE"}});
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0,
               [](Files& f) {
                 expect_user_change(f, 12, 12, "JOHN DOE", 30);
                 expect_done(f, 1, 12);
               }});
  // Record 0 stands for a deleted entry. When no other entry has the name, the result is the same
  // as for a name the index does not hold, not a refusal.
  c.push_back({"only deleted entries",
               [](const Board& b) {
                 b.index('J', {{0, "JOHN DOE"}, {0, "JOHN DOE"}});
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + missed("JOHN DOE") + done(0, 1)});
  // The change carries 12 in its own record field, which is JOHN DOE's record. If the run took
  // that number when the lookup finds nothing, QUINN's level would land on JOHN DOE.
  c.push_back({"an empty index file never applies the stored number",
               [](const Board& b) { b.changes({sample::change_record(0, 30, "QUINN", 12)}); },
               kBanner + missed("QUINN") + done(0, 1)});
  // A user name has 25 bytes, so 0, 26 and 52 characters are all outside the range, 26 being the
  // first length that is too long. Each is reported with its place in the list and counts as left
  // pending, and the good record after them is still applied.
  c.push_back({"invalid names",
               [](const Board& b) {
                 b.changes({pending(30, ""), pending(30, std::string(26, 'N')),
                            pending(30, std::string(52, 'X')), pending(30, "JOHN DOE")});
               },
               kBanner + invalid("", 1) + invalid(std::string(26, 'N'), 2) +
                   invalid(std::string(52, 'X'), 3) + complete("JOHN DOE") + done(1, 3),
               0,
               [](Files& f) {
                 expect_user_change(f, 12, 12, "JOHN DOE", 30);
                 expect_done(f, 4, 12);
               }});
  // The list ends 30 bytes into a record of 62. The tail is reported but neither applied nor
  // counted, so the summary speaks of one change, and the expected files keep the tail byte for
  // byte.
  c.push_back({"a partial record at the end",
               [](const Board& b) {
                 b.changes({pending(30, "JOHN DOE")});
                 Bytes list = read_file(b.at(kChangeList));
                 Bytes tail = pending(40, "MARY CHEN");
                 list.insert(list.end(), tail.begin(), tail.begin() + 30);
                 b.write(kChangeList, list);
               },
               kBanner + complete("JOHN DOE") +
                   "BEL.USE ends in a partial record of 30 bytes, left as it is.\n" + done(1),
               0,
               [](Files& f) {
                 expect_user_change(f, 12, 12, "JOHN DOE", 30);
                 expect_done(f, 1, 12);
               }});
  // The one entry for the name leads to record 99 while USERS has twelve. The number is checked
  // before it is turned into an offset, which would lie beyond the end of the file.
  c.push_back({"a record outside USERS",
               [](const Board& b) {
                 b.index('J', {{99, "JOHN DOE"}});
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner +
                   "Changing JOHN DOE .......\nRecord 99 is outside the USERS file, "
                   "Continuing with next user.\n" +
                   done(0, 1)});
  // USERS record 12 links to USERS.INF record 11 and the other way round, and the names in
  // USERS.INF are swapped to fit. This is consistent, so the change goes through, with the name
  // written to USERS.INF record 11. A run that took the USERS number for both files would write
  // into another user's record.
  c.push_back({"USERS.INF out of step with USERS",
               [](const Board& b) {
                 b.set_users_inf_number(11, 12);
                 b.set_users_inf_number(12, 11);
                 b.swap_users_inf_names(11, 12);
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0,
               [](Files& f) {
                 expect_user_change(f, 12, 11, "JOHN DOE", 30);
                 // States once more the links the setup made: a run follows the number at byte 385
                 // and does not bring it in line with the record's own position.
                 patch(f.at(kUsers), 11 * 400 + 385, {11, 0, 0, 0});
                 patch(f.at(kUsers), 10 * 400 + 385, {12, 0, 0, 0});
                 expect_done(f, 1, 12);
               }});
  c.push_back({"PCBoard.DAT with LF line ends and an empty line before line 28",
               [](const Board& b) {
                 std::string dat = sample::pcboard_dat("C:\\PCB\\MAIN\\", "C:\\PCB\\MAIN\\USERS",
                                                       "C:\\PCB\\MAIN\\USERS.INF", "\n");
                 // Turns the first line that holds just "0" into an empty line, so the number of
                 // lines stays the same. A reader that skipped empty lines would be one line off
                 // from there on and take the wrong line for the index path.
                 b.write(kDat, dat.replace(dat.find("\n0\n"), 3, "\n\n"));
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0,
               [](Files& f) {
                 expect_user_change(f, 12, 12, "JOHN DOE", 30);
                 expect_done(f, 1, 12);
               }});
  c.push_back({"line 28 without a separator at its end",
               [](const Board& b) {
                 b.write(kDat, sample::pcboard_dat("C:\\PCB\\MAIN", "C:\\PCB\\MAIN\\USERS",
                                                   "C:\\PCB\\MAIN\\USERS.INF"));
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0,
               [](Files& f) {
                 expect_user_change(f, 12, 12, "JOHN DOE", 30);
                 expect_done(f, 1, 12);
               }});
  c.push_back(
      {"an empty line 28: the index in the current directory",
       [](const Board& b) {
         b.write(kDat, sample::pcboard_dat("", "C:\\PCB\\MAIN\\USERS", "C:\\PCB\\MAIN\\USERS.INF"));
         b.write(std::string(kBelmarqDir) + "/PCBNDX.J",
                 read_file(b.at(std::string(kMainDir) + "/PCBNDX.J")));
         b.remove(std::string(kMainDir) + "/PCBNDX.J");
         b.changes({pending(30, "JOHN DOE")});
       },
       kBanner + complete("JOHN DOE") + done(1), 0,
       [](Files& f) {
         expect_user_change(f, 12, 12, "JOHN DOE", 30);
         expect_done(f, 1, 12);
       }});
  // DOS names have no case, so PCBoard.DAT still says USERS and MAIN while the host has users and
  // main. The lookup has to find them, and write to the files found instead of creating new ones
  // in upper case.
  c.push_back({"names on the host in lower case",
               [](const Board& b) {
                 ::rename(b.at(kUsers).c_str(), b.at("C/PCB/MAIN/users").c_str());
                 ::rename(b.at("C/PCB/MAIN/PCBNDX.J").c_str(), b.at("C/PCB/MAIN/pcbndx.j").c_str());
                 ::rename(b.at("C/PCB/MAIN").c_str(), b.at("C/PCB/main").c_str());
                 // The list is written before the file is renamed, because changes() writes to the
                 // name kChangeList gives.
                 b.changes({pending(30, "JOHN DOE")});
                 ::rename(b.at(kChangeList).c_str(), b.at("C/BELMARQ/bel.use").c_str());
               },
               kBanner + complete("JOHN DOE") + done(1), 0,
               [](Files& f) {
                 // The snapshot is keyed by the names on the host, so the expected bytes are
                 // patched by hand under the lower-case ones. They show what a change comes to in
                 // USERS: the name, bit 0 of byte 100, the level at 107, a zero at 192 and two
                 // zeros at 398.
                 Bytes users = f.at("C/PCB/main/users");
                 patch(users, 11 * 400, padded("JOHN DOE"));
                 users[11 * 400 + 100] |= 0x01;
                 patch(users, 11 * 400 + 107, {30});
                 patch(users, 11 * 400 + 192, {0});
                 patch(users, 11 * 400 + 398, {0, 0});
                 f["C/PCB/main/users"] = users;
                 patch(f.at("C/PCB/main/USERS.INF"), kSampleInfFirst + 11 * kSampleInfRecordSize,
                       padded("JOHN DOE"));
                 Bytes& list = f.at("C/BELMARQ/bel.use");
                 // The first record starts right after the 62-byte header: its status word becomes
                 // 1, and the USERS record number goes 60 bytes into it, at 122.
                 patch(list, 62, {1, 0});
                 patch(list, 62 + 60, {12, 0});
               }});

  auto with_lines = [](const std::string& index, const std::string& users,
                       const std::string& users_inf) {
    // Captures by value because the returned function runs long after the three strings passed in
    // are gone.
    return [=](const Board& b) {
      b.write(kDat, sample::pcboard_dat(index, users, users_inf));
      b.changes({pending(30, "JOHN DOE")});
    };
  };
  // The plain outcome of one change for JOHN DOE to level 30. Rows that end with it say that their
  // special setup makes no difference to what is written.
  auto john_done = [](Files& f) {
    expect_user_change(f, 12, 12, "JOHN DOE", 30);
    expect_done(f, 1, 12);
  };
  c.push_back(
      {"trailing blanks and tabs on lines 28, 29 and 180",
       with_lines("C:\\PCB\\MAIN\\ \t", "C:\\PCB\\MAIN\\USERS  ", "C:\\PCB\\MAIN\\USERS.INF\t"),
       kBanner + complete("JOHN DOE") + done(1), 0, john_done});
  // C:\PCB and C:\BELMARQ both lie one level below the root of the drive, so "..\PCB\MAIN" leads
  // to the same directory from either of them.
  c.push_back({"paths relative to the node's directory, as a 15.x install writes them",
               with_lines("..\\PCB\\MAIN\\", "..\\PCB\\MAIN\\USERS", "..\\PCB\\MAIN\\USERS.INF"),
               kBanner + complete("JOHN DOE") + done(1), 0, john_done});
  // The third path is written with forward slashes, so the row also covers both kinds of
  // separator.
  c.push_back({"rooted paths without a drive: on the current drive",
               with_lines("\\PCB\\MAIN\\", "\\PCB\\MAIN\\USERS", "/PCB/MAIN/USERS.INF"),
               kBanner + complete("JOHN DOE") + done(1), 0, john_done});
  auto outside_files = [](const std::string& users) {
    return [=](const Board& b) {
      b.write(kDat, sample::pcboard_dat("C:\\PCB\\MAIN\\", users, "C:\\PCB\\MAIN\\USERS.INF"));
      // What lies above the drive, where the path must never lead.
      b.write("USERS", read_file(b.at(kUsers)));
    };
  };
  c.push_back({"a path that climbs above its drive stays on it",
               outside_files("C:\\..\\..\\..\\USERS"),
               kBanner + "Unable to open USERS File!, Exiting Orvane...", 1, [](Files&) {},
               "orvane: C:\\..\\..\\..\\USERS (<root>/C/USERS): No such file or directory\n"});
  c.push_back({"a relative path that climbs above its drive stays on it",
               outside_files("..\\..\\..\\USERS"),
               kBanner + "Unable to open USERS File!, Exiting Orvane...", 1, [](Files&) {},
               "orvane: ..\\..\\..\\USERS (<root>/C/USERS): No such file or directory\n"});
  // No host path stands in the message, since a name that starts with two backslashes is on no
  // drive letter and is turned down before it is mapped to a host file.
  c.push_back({"a network path names nothing", outside_files("\\\\SERVER\\SHARE\\USERS"),
               kBanner + "Unable to open USERS File!, Exiting Orvane...", 1, [](Files&) {},
               "orvane: \\\\SERVER\\SHARE\\USERS is a network path, which cannot be opened "
               "here; name it by a mapped drive\n"});

  // A record must hold the change's user before anything is written.
  const std::string kStale =
      "orvane: the name index or the USERS.INF link disagrees with the user files; rebuild the "
      "board's name index with the system manager's \"Make Users File Index\" (PCBSM /INDEX; the "
      "nodes may stay up), then run again\n";
  // Seven dots, the reason, then a summary with nothing applied and one change left: the common
  // form of a change turned down after both user files were opened.
  auto refused = [&](const std::string& why) {
    return kBanner + "Changing JOHN DOE ......." + why + done(0, 1);
  };
  // Record 7 is JOHNNY B's. An index can be older than USERS, so the entry alone is not enough:
  // the name in the record is compared before anything is written, and the advice tells the sysop
  // to rebuild the index.
  c.push_back({"a stale index entry naming another user's record",
               [](const Board& b) {
                 b.index('J', {{7, "JOHN DOE"}});
                 b.changes({pending(30, "JOHN DOE")});
               },
               refused("\nRecord 7 of the USERS file holds another user, Continuing with next "
                       "user.\n"),
               0, [](Files&) {}, kStale});
  // Record 1 holds ELLEN MARSH. The reason given is the wrong name and not the sysop's rights, so
  // the comparison of names comes before the check of levels.
  c.push_back({"a stale index entry naming the sysop's record 1",
               [](const Board& b) {
                 b.index('J', {{1, "JOHN DOE"}});
                 b.changes({pending(30, "JOHN DOE")});
               },
               refused("\nRecord 1 of the USERS file holds another user, Continuing with next "
                       "user.\n"),
               0, [](Files&) {}, kStale});
  // A blank name in USERS counts as somebody else and not as a match. A blank name in USERS.INF is
  // treated differently, as a later row shows.
  c.push_back({"a stale index entry naming a record without a name",
               [](const Board& b) {
                 b.patch_file(kUsers, 10 * 400, Bytes(25, ' '));
                 b.index('J', {{11, "JOHN DOE"}});
                 b.changes({pending(30, "JOHN DOE")});
               },
               refused("\nRecord 11 of the USERS file holds another user, Continuing with next "
                       "user.\n"),
               0, [](Files&) {}, kStale});
  // USERS record 12 does hold JOHN DOE, but its link leads to USERS.INF record 11, which is WALTER
  // ZIMMER's. Both files are checked before the first write, so USERS is left unchanged too.
  c.push_back({"a USERS.INF link naming another user's record",
               [](const Board& b) {
                 b.set_users_inf_number(12, 11);
                 b.changes({pending(30, "JOHN DOE")});
               },
               refused("\nRecord 11 of the USERS.INF file holds another user, Continuing with "
                       "next user.\n"),
               0, [](Files&) {}, kStale});
  // A header whose record size is not what its parts add up to would put
  // every name into a neighbour's record: it is damage, and nothing is
  // written to USERS.INF.
  const std::string kHeader =
      "orvane: the USERS.INF header cannot be right: its record size (59) is not what its parts "
      "and add-ons add up to; no change is written to USERS.INF until it is mended\n";
  // The two bytes at offset 10 count the add-ons. With the count at zero the sizes that remain no
  // longer add up to the 59 bytes the header still claims, so no record of the file counts as
  // inside it.
  c.push_back({"a USERS.INF header that understates its add-ons",
               [](const Board& b) {
                 b.patch_file(kUsersInf, 10, {0, 0});
                 b.changes({pending(30, "JOHN DOE")});
               },
               refused("\nRecord 12 is outside the USERS.INF file, Continuing with next user.\n"),
               0, [](Files&) {}, kHeader});
  // Without add-ons the first record would begin at byte 16, where the add-on table lies, so
  // record 1 would be written over that table. The change asks for level 120 on the sysop's own
  // record, yet the reason given is the header: this check comes before the one on the sysop's
  // rights.
  c.push_back({"a USERS.INF header without its add-ons: record 1 would land on the add-on table",
               [](const Board& b) {
                 b.patch_file(kUsersInf, 10, {0, 0});
                 b.changes({pending(120, "ELLEN MARSH")});
               },
               kBanner +
                   "Changing ELLEN MARSH .......\nRecord 1 is outside the USERS.INF file, "
                   "Continuing with next user.\n" +
                   done(0, 1),
               0, [](Files&) {}, kHeader});
  Case header_55{"a USERS.INF header claiming records of 55 bytes, not 59",
                 [](const Board& b) {
                   // With 55 in place of 59, record 12 would start at 50 + 11 * 55 = 655, inside
                   // record 11, which runs from 640 to 698. Two changes are listed to show that
                   // each is refused while the advice on standard error appears once.
                   b.patch_file(kUsersInf, 12, {55, 0, 0, 0});
                   b.changes({pending(30, "JOHN DOE"), pending(20, "2LIVE CREW")});
                 },
                 kBanner +
                     "Changing JOHN DOE .......\nRecord 12 is outside the USERS.INF file, "
                     "Continuing with next user.\nChanging 2LIVE CREW .......\nRecord 8 is "
                     "outside the USERS.INF file, Continuing with next user.\n" +
                     done(0, 2)};
  // Set afterwards because the initializer stops at `out`. The message gives the size found in the
  // header, so it differs from kHeader in that number.
  header_55.err =
      "orvane: the USERS.INF header cannot be right: its record size (55) is not what its parts "
      "and add-ons add up to; no change is written to USERS.INF until it is mended\n";
  c.push_back(header_55);
  c.push_back(
      {"a USERS.INF header whose add-ons take a part per conference",
       [](const Board& b) {
         // 33 + 10 + 16, and 4 bytes for each of 2 conferences: 67.
         b.patch_file(kUsersInf, 16 + 19, {4, 0});
         Bytes inf = read_file(b.at(kUsersInf));
         const std::size_t first = kSampleInfFirst;
         Bytes rebuilt(inf.begin(), inf.begin() + first);
         put_u32(rebuilt, 12, 67);
         // Stops at the last whole record: twelve records of 59 make 708 bytes, just what follows
         // the first 50.
         for (std::size_t r = 0; (r + 1) * kSampleInfRecordSize <= inf.size() - first; ++r) {
           Bytes record(inf.begin() + static_cast<long>(first + r * kSampleInfRecordSize),
                        inf.begin() + static_cast<long>(first + (r + 1) * kSampleInfRecordSize));
           record.resize(67, 0);
           rebuilt.insert(rebuilt.end(), record.begin(), record.end());
         }
         b.write(kUsersInf, rebuilt);
         b.changes({pending(30, "JOHN DOE")});
       },
       kBanner + complete("JOHN DOE") + done(1), 0,
       [](Files& f) {
         Bytes& users = f.at(kUsers);
         const std::size_t base = 11 * 400u;
         patch(users, base, padded("JOHN DOE"));
         users[base + 100] |= 0x01;
         patch(users, base + 107, {30});
         patch(users, base + 192, {0});
         patch(users, base + 398, {0, 0});
         // Record 12 now starts at 50 + 11 * 67 = 787. Patching the expected bytes there shows
         // that the run takes the record size from the header.
         patch(f.at(kUsersInf), kSampleInfFirst + 11 * 67, padded("JOHN DOE"));
         expect_done(f, 1, 12);
       }});
  // Case and padding do not matter when the record's name is compared with the change's. What the
  // run writes is the usual form, though, upper case and padded with blanks, so the expected
  // record is the same as in the plain row.
  c.push_back({"a USERS name in another case, padded with NULs",
               [](const Board& b) {
                 Bytes name(25, 0);
                 std::copy_n("John Doe", 8, name.begin());
                 b.patch_file(kUsers, 11 * 400, name);
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0, john_done});
  // Twenty-five NULs in USERS.INF mean a record nobody filled in, not another user, so the change
  // is accepted and the run writes the name there.
  c.push_back({"a USERS.INF record never filled in",
               [](const Board& b) {
                 b.patch_file(kUsersInf, kSampleInfFirst + 11 * kSampleInfRecordSize, Bytes(25, 0));
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0, john_done});
  // 0xFE has every bit but the lowest, and the run sets the lowest, so the byte becomes 0xFF. A
  // run that stored 1 instead would lose seven other flags.
  c.push_back({"the other bits of byte 100 are kept",
               [](const Board& b) {
                 b.patch_file(kUsers, 11 * 400 + 100, {0xFE});
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0, john_done});

  // A caller who is on a node keeps the change pending.
  const std::string kOnline = ", Continuing with next user.\n";
  // The node file says "john doe" in lower case on node 2 and the name again on node 5. Case does
  // not matter, and the first node found is the one reported. Holding back this user does not stop
  // the next one.
  c.push_back({"the user is on two nodes",
               [](const Board& b) {
                 b.nodes({{2, true, 'E', "john doe"}, {5, true, 'A', "JOHN DOE"}});
                 b.changes({pending(30, "JOHN DOE"), pending(20, "2LIVE CREW")});
               },
               kBanner + "Changing JOHN DOE .......\nUser is online at node 2" + kOnline +
                   complete("2LIVE CREW") + done(1, 1),
               0,
               [](Files& f) {
                 expect_user_change(f, 8, 8, "2LIVE CREW", 20);
                 expect_done(f, 2, 8);
               },
               online_advice(2)});
  // Record 1 is named ELLEN MARSH, while the node shows "SYSOP". The run has to know that this
  // caller is the user of record 1. --allow-sysop-level is given so that the sysop's line cannot
  // be what stops the change: only the caller on the node does.
  Case sysop_on{
      "the sysop's own record, on as SYSOP",
      [](const Board& b) {
        b.nodes({{1, true, 'A', "SYSOP"}});
        b.changes({pending(120, "ELLEN MARSH")});
      },
      kBanner + "Changing ELLEN MARSH .......\nUser is online at node 1" + kOnline + done(0, 1),
      0,
      [](Files&) {},
      online_advice(1)};
  sysop_on.args = {"--allow-sysop-level", "C:\\PCB\\PCBoard.DAT"};
  c.push_back(sysop_on);
  // Four entries that carry the name without a caller behind them: a node that is down, and the
  // statuses blank, Q and 0 on nodes that are up. A name left over from an earlier call must not
  // hold a change back for ever.
  c.push_back({"the user listed on a node that is not up, or with no caller",
               [](const Board& b) {
                 b.nodes({{3, false, 'A', "JOHN DOE"},
                          {4, true, ' ', "JOHN DOE"},
                          {6, true, 'Q', "JOHN DOE"},
                          {9, true, 0, "JOHN DOE"}});
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0, john_done});
  // The board counts every status of an up node but 0, blank and Q as a
  // caller on it, events (N) and mail (H) included.
  for (char status : {'N', 'H', 'A', 'D', 'T', 'W'}) {
    c.push_back(
        {std::string("status ") + status + " counts as a caller on",
         [status](const Board& b) {
           b.nodes({{7, true, status, "JOHN DOE"}});
           b.changes({pending(30, "JOHN DOE")});
         },
         kBanner + "Changing JOHN DOE .......\nUser is online at node 7" + kOnline + done(0, 1), 0,
         [](Files&) {}, online_advice(7)});
  }
  c.push_back(
      {"a caller logging in shows the name in the operation field",
       [](const Board& b) {
         Bytes file = sample::node_status_file(25, {{5, true, 'O', ""}});
         // Start of the fifth node's data: 6 bytes of header, then 2 + 189 bytes for each of the
         // four nodes before it, which makes 770. The operation field lies 55 bytes further on.
         // The nine bytes copied are the eight of the name and its NUL.
         const std::size_t at = 6 + 2 * 4 + 4 * 189;
         std::copy_n("JOHN DOE", 9, file.begin() + static_cast<long>(at + 55));
         b.write("C/PCB/MAIN/USERNET.XXX", file);
         b.changes({pending(30, "JOHN DOE")});
       },
       kBanner + "Changing JOHN DOE .......\nUser is online at node 5" + kOnline + done(0, 1), 0,
       [](Files&) {}, online_advice(5)});
  // As long as the node does not say who is logging in, it could be the user of the change, so the
  // change waits. Standard error stays empty here: there is no advice to clear the node.
  c.push_back(
      {"a caller logging in, not yet named, holds every change",
       [](const Board& b) {
         b.write("C/PCB/MAIN/USERNET.XXX", sample::node_status_file(25, {{5, true, 'O', ""}}));
         b.changes({pending(30, "JOHN DOE")});
       },
       kBanner + "Changing JOHN DOE .......\nA caller is logging in at node 5" + kOnline +
           done(0, 1),
       0, [](Files&) {}});
  // Node 5 has status D and 2LIVE CREW as its caller, while the operation field says JOHN DOE.
  // That field is free text at other times, so the name in it must not hold up JOHN DOE's change.
  // The field's 49 bytes are cleared first so that nothing of the old text follows the name.
  c.push_back({"the operation field counts only while logging in",
               [](const Board& b) {
                 Bytes file = sample::node_status_file(25, {{5, true, 'D', "2LIVE CREW"}});
                 const std::size_t at = 6 + 2 * 4 + 4 * 189;
                 std::fill_n(file.begin() + static_cast<long>(at + 55), 49, 0);
                 std::copy_n("JOHN DOE", 9, file.begin() + static_cast<long>(at + 55));
                 b.write("C/PCB/MAIN/USERNET.XXX", file);
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0, john_done});
  c.push_back({"a board that is not networked",
               [](const Board& b) {
                 b.nodes({{3, true, 'A', "JOHN DOE"}});
                 b.set_dat_line(90, "0");
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0, john_done});
  // PCBOARD.SYS beside PCBoard.DAT names the caller on that node, networked
  // or not: by the USERS record, and by the full name.
  auto not_networked = [](const Board& b) {
    b.set_dat_line(90, "0");
    b.changes({pending(30, "JOHN DOE"), pending(20, "2LIVE CREW")});
  };
  const std::string kCallerOnNode1 =
      "Changing JOHN DOE .......\nUser is online at node 1, Continuing with next user.\n";
  auto two_lived = [](Files& f) {
    expect_user_change(f, 8, 8, "2LIVE CREW", 20);
    expect_done(f, 2, 8);
  };
  // The name in the file is not JOHN DOE's, so the match has to come from the USERS record number
  // 12.
  c.push_back({"a caller in PCBOARD.SYS, by USERS record, on a board that is not networked",
               [=](const Board& b) {
                 not_networked(b);
                 b.write("C/PCB/PCBOARD.SYS", sample::caller_file(12, "J DOE"));
               },
               kBanner + kCallerOnNode1 + complete("2LIVE CREW") + done(1, 1), 0, two_lived,
               caller_file_advice(1)});
  // The reverse case: record number 0 says nothing, and the full name makes the match. The node
  // number in the file, 7, is the one reported.
  c.push_back({"a caller in PCBOARD.SYS, by name, on node 7",
               [=](const Board& b) {
                 not_networked(b);
                 b.write("C/PCB/PCBOARD.SYS", sample::caller_file(0, "JOHN DOE", 7));
               },
               kBanner +
                   "Changing JOHN DOE .......\nUser is online at node 7, Continuing with next "
                   "user.\n" +
                   complete("2LIVE CREW") + done(1, 1),
               0, two_lived, caller_file_advice(7)});
  // As the board's own node writes it: the node byte 0x00 without the
  // network, 255 for a wide number (0 there too is node 1).
  c.push_back({"the board's PCBOARD.SYS with a caller on a board without the network",
               [=](const Board& b) {
                 not_networked(b);
                 b.write("C/PCB/PCBOARD.SYS", sample::caller_file(12, "JOHN DOE", 0x00));
               },
               kBanner + kCallerOnNode1 + complete("2LIVE CREW") + done(1, 1), 0, two_lived,
               caller_file_advice(1)});
  c.push_back({"a PCBOARD.SYS whose wide node number is 0",
               [=](const Board& b) {
                 not_networked(b);
                 Bytes file = sample::caller_file(12, "JOHN DOE", 255);
                 // The node byte 255 says that the number is a wide one, held in the two bytes at
                 // 148. A zero there is reported as node 1, like a zero in the single byte.
                 file[148] = file[149] = 0;
                 b.write("C/PCB/PCBOARD.SYS", file);
               },
               kBanner + kCallerOnNode1 + complete("2LIVE CREW") + done(1, 1), 0, two_lived,
               caller_file_advice(1)});
  // On the host the two spellings are two files, and DOS cannot tell which one the node writes.
  // Both are read: the idle one names nobody, and the other puts JOHN DOE on node 3.
  c.push_back({"a pcboard.sys beside an idle PCBOARD.SYS names a caller",
               [=](const Board& b) {
                 not_networked(b);
                 b.write("C/PCB/PCBOARD.SYS", sample::caller_file(0, "", 0x00, 12));
                 b.write("C/PCB/pcboard.sys", sample::caller_file(12, "JOHN DOE", 3));
               },
               kBanner +
                   "Changing JOHN DOE .......\nUser is online at node 3, Continuing with next "
                   "user.\n" +
                   complete("2LIVE CREW") + done(1, 1),
               0, two_lived, caller_file_advice(3)});
  // The file being there is not enough to hold a change. With record number 0 and no name it
  // matches no user, and both changes are applied.
  c.push_back({"a PCBOARD.SYS that names nobody",
               [=](const Board& b) {
                 not_networked(b);
                 b.write("C/PCB/PCBOARD.SYS", sample::caller_file(0, ""));
               },
               kBanner + complete("JOHN DOE") + complete("2LIVE CREW") + done(2), 0,
               [=](Files& f) {
                 expect_user_change(f, 12, 12, "JOHN DOE", 30);
                 expect_done(f, 1, 12);
                 two_lived(f);
               }});
  // A file of less than 128 bytes may be one the node is just writing, and who is on cannot be
  // told from it. The run ends with status 1 before the first write, where an unusable node status
  // file would merely give a warning.
  c.push_back({"a PCBOARD.SYS that cannot be read ends the run",
               [=](const Board& b) {
                 not_networked(b);
                 b.write("C/PCB/PCBOARD.SYS", Bytes(100, ' '));
               },
               kBanner + "Changing JOHN DOE ......." +
                   "C:\\PCB\\PCBOARD.SYS is 100 bytes, shorter than 128, Ending Orvane Session\n",
               1, [](Files&) {}});
  // The option adds the directory of another node, whose PCBOARD.SYS is read as well. It holds
  // 2LIVE CREW on node 2, so this time the second change waits and the first one is applied.
  c.push_back({"--node-dir: a node that runs elsewhere",
               [=](const Board& b) {
                 not_networked(b);
                 b.write("C/PCB/MAIN/PCBOARD.SYS", sample::caller_file(8, "2LIVE CREW", 2));
               },
               kBanner + complete("JOHN DOE") +
                   "Changing 2LIVE CREW .......\nUser is online at node 2, Continuing with next "
                   "user.\n" +
                   done(1, 1),
               0,
               [](Files& f) {
                 expect_user_change(f, 12, 12, "JOHN DOE", 30);
                 expect_done(f, 1, 12);
               },
               caller_file_advice(2),
               {"--node-dir=C:\\PCB\\MAIN", "C:\\PCB\\PCBoard.DAT"}});
  // Shared end of the warnings about a node status file that is absent or damaged: the run says so
  // and then goes on as if no node had a caller.
  const std::string kNobody = "; changes are applied as if nobody were online\n";
  const std::string kFrom =
      "orvane: who is online cannot be read from C:\\PCB\\MAIN\\USERNET.XXX: ";
  auto node_file = [](std::function<void(Bytes&)> damage) {
    return [=](const Board& b) {
      // The undamaged file has JOHN DOE on node 3, which would hold back his change. That the
      // change is applied after the damage shows that nothing in the file was used, not even the
      // part that still reads well.
      Bytes file = sample::node_status_file(25, {{3, true, 'A', "JOHN DOE"}});
      damage(file);
      b.write("C/PCB/MAIN/USERNET.XXX", file);
      b.changes({pending(30, "JOHN DOE")});
    };
  };
  c.push_back({"no node status file",
               [](const Board& b) {
                 b.remove("C/PCB/MAIN/USERNET.XXX");
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0, john_done,
               "orvane: C:\\PCB\\MAIN\\USERNET.XXX (<root>/C/PCB/MAIN/USERNET.XXX): No such file "
               "or directory\n" +
                   kFrom + "it does not exist" + kNobody});
  // The first byte is the low half of the version number. It drops from 150 to 140, and a file of
  // another version may have another layout, so no field of it is read.
  c.push_back({"a node status file of another version", node_file([](Bytes& f) { f[0] = 140; }),
               kBanner + complete("JOHN DOE") + done(1), 0, john_done,
               kFrom + "its version is 140, not 150" + kNobody});
  // The fifth byte is the low half of the record size. One byte less than 189 is already too small
  // to hold the fields that are read.
  c.push_back({"a node status file of short records", node_file([](Bytes& f) { f[4] = 188; }),
               kBanner + complete("JOHN DOE") + done(1), 0, john_done,
               kFrom + "its record size is 188, below 189" + kNobody});
  // One byte is missing from the end, so the last of the 25 nodes is incomplete. The size is
  // checked against the header before the nodes are searched.
  c.push_back({"a node status file cut short", node_file([](Bytes& f) { f.pop_back(); }),
               kBanner + complete("JOHN DOE") + done(1), 0, john_done,
               kFrom + "it is shorter than its header says" + kNobody});

  // The file is just read, so the missing write permission does not matter. For BEL.USE and
  // USERS.INF, which are written, the same mode ends the run.
  c.push_back(
      {"a node status file marked read-only still tells who is on",
       [](const Board& b) {
         b.nodes({{3, true, 'A', "JOHN DOE"}});
         ::chmod(b.at("C/PCB/MAIN/USERNET.XXX").c_str(), 0444);
         b.changes({pending(30, "JOHN DOE")});
       },
       kBanner + "Changing JOHN DOE .......\nUser is online at node 3" + kOnline + done(0, 1), 0,
       [](Files&) {}, online_advice(3)});
  // "-1" is how PCBoard.DAT says yes. Blanks and tabs around it are dropped before the comparison;
  // otherwise the board would count as not networked and the caller on node 3 would be missed.
  c.push_back(
      {"line 90 says -1 between blanks and tabs",
       [](const Board& b) {
         b.nodes({{3, true, 'A', "JOHN DOE"}});
         b.set_dat_line(90, " \t-1 \t");
         b.changes({pending(30, "JOHN DOE")});
       },
       kBanner + "Changing JOHN DOE .......\nUser is online at node 3" + kOnline + done(0, 1), 0,
       [](Files&) {}, online_advice(3)});
  c.push_back({"a networked board with an empty line 41",
               [](const Board& b) {
                 b.set_dat_line(41, "  ");
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0, john_done,
               "orvane: PCBoard.DAT says the board is networked (line 90) but names no node "
               "status file (line 41); changes are applied as if nobody were online\n"});
  // A directory in the file's place is a failure to read, unlike a missing file, and ends the run
  // with status 1. ZED NOBODY is still reported first, which shows that the nodes are looked at
  // once a user was found, and 2LIVE CREW is not reached.
  c.push_back(
      {"a node status file that cannot be read ends the run after the changes before it",
       [](const Board& b) {
         b.remove("C/PCB/MAIN/USERNET.XXX");
         ::mkdir(b.at("C/PCB/MAIN/USERNET.XXX").c_str(), 0755);
         b.changes({pending(30, "ZED NOBODY"), pending(30, "JOHN DOE"), pending(20, "2LIVE CREW")});
       },
       kBanner + missed("ZED NOBODY") +
           "Changing JOHN DOE .......Could not open the node status file, Ending Orvane "
           "Session\n",
       1, [](Files&) {},
       "orvane: C:\\PCB\\MAIN\\USERNET.XXX (<root>/C/PCB/MAIN/USERNET.XXX): is a directory, "
       "not a regular file\n"});

  // Each user's changes land in the order of the list: once one is left
  // pending, the later ones of the same user wait for the next run too.
  const std::string kEarlier =
      "\nAn earlier change of this user is still pending, Continuing with next user.\n";
  // "john doe" is looked up under Z and missed, but it is the same user as JOHN DOE when the run
  // remembers whom it left pending. That comparison ignores case, so both later changes wait after
  // one dot, before their lookup.
  c.push_back({"a later change of a user whose earlier one was not found waits",
               [](const Board& b) {
                 b.changes({pending(40, "john doe"), pending(20, "2LIVE CREW"),
                            pending(30, "JOHN DOE"), pending(50, "John Doe\0\0")});
               },
               kBanner + missed("john doe") + complete("2LIVE CREW") + "Changing JOHN DOE ." +
                   kEarlier + "Changing John Doe ." + kEarlier + done(1, 3),
               0,
               [](Files& f) {
                 expect_user_change(f, 8, 8, "2LIVE CREW", 20);
                 expect_done(f, 2, 8);
               }});
  // If the change to 40 went ahead while the one to 30 waited, the next run would set 30 over it,
  // and the user would end with the older of the two levels.
  c.push_back({"a later change of a user on a node waits, whatever else becomes of it",
               [](const Board& b) {
                 b.nodes({{3, true, 'A', "JOHN DOE"}});
                 b.changes({pending(30, "JOHN DOE"), pending(40, "JOHN DOE")});
               },
               kBanner + "Changing JOHN DOE .......\nUser is online at node 3" + kOnline +
                   "Changing JOHN DOE ." + kEarlier + done(0, 2),
               0, [](Files&) {}, online_advice(3)});
  // A refusal counts as left pending just as a miss does. Changes for 2LIVE CREW in between are
  // not touched by it.
  c.push_back(
      {"a refused change holds the user's later ones, not other users'",
       [](const Board& b) {
         b.index('J', {{7, "JOHN DOE"}});
         b.changes({pending(30, "JOHN DOE"), pending(20, "2LIVE CREW"), pending(40, "JOHN DOE")});
       },
       kBanner +
           "Changing JOHN DOE .......\nRecord 7 of the USERS file holds another user, "
           "Continuing with next user.\n" +
           complete("2LIVE CREW") + "Changing JOHN DOE ." + kEarlier + done(1, 2),
       0,
       [](Files& f) {
         expect_user_change(f, 8, 8, "2LIVE CREW", 20);
         expect_done(f, 2, 8);
       },
       kStale});

  // No change crosses the sysop's line (line 8, 110 on the sample board)
  // unless the sysop allows it: the record's own rights first, then the level.
  const std::string kRecordRights =
      " of the USERS file holds the sysop's rights, Continuing "
      "with next user.\n";
  const std::string kLevelRights =
      " is the sysop level or above (PCBoard.DAT line 8), Continuing with next user.\n";
  // The line itself belongs to the sysop: 110 is refused and 109, one below, is applied. 255 is
  // the highest value the level byte can hold.
  c.push_back(
      {"a level at the sysop's is refused, one below it applied",
       [](const Board& b) {
         b.changes(
             {pending(110, "JOHN DOE"), pending(109, "2LIVE CREW"), pending(255, "SUSAN HOLT")});
       },
       kBanner + "Changing JOHN DOE .......\nLevel 110" + kLevelRights + complete("2LIVE CREW") +
           "Changing SUSAN HOLT .......\nLevel 255" + kLevelRights + done(1, 2),
       0,
       [](Files& f) {
         expect_user_change(f, 8, 8, "2LIVE CREW", 109);
         expect_done(f, 2, 8);
       },
       kSysopAdvice});
  // Lowering the sysop is held back like raising somebody to the sysop's level. The change asks
  // for a mere 10, and the record alone decides.
  c.push_back({"the sysop's own record is refused, whatever the level",
               [](const Board& b) { b.changes({pending(10, "ELLEN MARSH")}); },
               kBanner + "Changing ELLEN MARSH .......\nRecord 1" + kRecordRights + done(0, 1), 0,
               [](Files&) {}, kSysopAdvice});
  c.push_back({"a record at the sysop level is refused before the change's level is looked at",
               [](const Board& b) {
                 // SUSAN HOLT's own level is raised to 120 by hand. Her first change asks for 200,
                 // which would be refused as well, but the message names her record: the record is
                 // judged before the new level. Her second change, to 20, then waits behind the
                 // first.
                 b.patch_file(kUsers, 9 * 400 + 107, {120});
                 b.changes({pending(200, "SUSAN HOLT"), pending(20, "SUSAN HOLT"),
                            pending(20, "2LIVE CREW")});
               },
               kBanner + "Changing SUSAN HOLT .......\nRecord 10" + kRecordRights +
                   "Changing SUSAN HOLT ." + kEarlier + complete("2LIVE CREW") + done(1, 2),
               0,
               [](Files& f) {
                 expect_user_change(f, 8, 8, "2LIVE CREW", 20);
                 expect_done(f, 3, 8);
               },
               kSysopAdvice});
  // Both directions are allowed by the option: JOHN DOE rises to 110, and the sysop's own record
  // falls to 100.
  Case allowed{"--allow-sysop-level applies them",
               [](const Board& b) {
                 b.changes({pending(110, "JOHN DOE"), pending(100, "ELLEN MARSH")});
               },
               kBanner + complete("JOHN DOE") + complete("ELLEN MARSH") + done(2), 0,
               [](Files& f) {
                 expect_user_change(f, 12, 12, "JOHN DOE", 110);
                 expect_done(f, 1, 12);
                 expect_user_change(f, 1, 1, "ELLEN MARSH", 100);
                 expect_done(f, 2, 1);
               }};
  // The option stands after the path here and before it in another row, as its place on the
  // command line does not matter.
  allowed.args = {"C:\\PCB\\PCBoard.DAT", "--allow-sysop-level"};
  c.push_back(allowed);
  // Line 8 as the board reads a number: blanks before it, a sign, and
  // anything after its digits aside.
  for (const char* line8 : {" 80", "\t80", "80;", "+80", "80 sysop"}) {
    c.push_back({std::string("line 8 '") + line8 + "' is 80",
                 [line8](const Board& b) {
                   b.set_dat_line(8, line8);
                   b.changes({pending(90, "JOHN DOE"), pending(20, "2LIVE CREW")});
                 },
                 kBanner + "Changing JOHN DOE .......\nLevel 90" + kLevelRights +
                     complete("2LIVE CREW") + done(1, 1),
                 0,
                 [](Files& f) {
                   expect_user_change(f, 8, 8, "2LIVE CREW", 20);
                   expect_done(f, 2, 8);
                 },
                 kSysopAdvice});
  }
  // A line 8 that is still not a level: no level is assumed, and every
  // change waits (fail-safe), until --allow-sysop-level says otherwise.
  for (const char* line8 : {"", "0", "256", "-1", "l00"}) {
    c.push_back({std::string("line 8 '") + line8 + "' is not a level",
                 [line8](const Board& b) {
                   b.set_dat_line(8, line8);
                   b.changes({pending(30, "JOHN DOE")});
                 },
                 kBanner +
                     "Changing JOHN DOE .......\nPCBoard.DAT line 8 (the sysop level) cannot be "
                     "read, Continuing with next user.\n" +
                     done(0, 1),
                 0, [](Files&) {},
                 std::string("orvane: line 8 of PCBoard.DAT (the sysop's level) is '") + line8 +
                     "', not a number from 1 to 255; every change is left pending "
                     "(--allow-sysop-level applies them)\n" +
                     kSysopAdvice});
  }
  // The option lifts the refusal but not the warning: standard error still names the unreadable
  // line, and the change is applied. The advice about the sysop's rights is missing because
  // nothing was held back.
  Case unreadable_allowed{"line 8 not a level, --allow-sysop-level",
                          [](const Board& b) {
                            b.set_dat_line(8, "abc");
                            b.changes({pending(30, "JOHN DOE")});
                          },
                          kBanner + complete("JOHN DOE") + done(1),
                          0,
                          john_done,
                          "orvane: line 8 of PCBoard.DAT (the sysop's level) is 'abc', not a "
                          "number from 1 to 255; every change is left pending "
                          "(--allow-sysop-level applies them)\n"};
  unreadable_allowed.args = {"C:\\PCB\\PCBoard.DAT", "--allow-sysop-level"};
  c.push_back(unreadable_allowed);
  c.push_back({"line 8 with trailing blanks and tabs",
               [](const Board& b) {
                 b.set_dat_line(8, "31 \t");
                 b.changes({pending(31, "JOHN DOE"), pending(30, "2LIVE CREW")});
               },
               kBanner + "Changing JOHN DOE .......\nLevel 31" + kLevelRights +
                   complete("2LIVE CREW") + done(1, 1),
               0,
               [](Files& f) {
                 expect_user_change(f, 8, 8, "2LIVE CREW", 30);
                 expect_done(f, 2, 8);
               },
               kSysopAdvice});

  // The outcome of the plain row for a USERS.INF with records of another size. JOHN DOE's name
  // goes to 50 + 11 * 63 = 743 for a size of 63, and to 798 for 68.
  auto john_done_in = [](std::uint32_t record_size) {
    return [record_size](Files& f) {
      Bytes& users = f.at(kUsers);
      const std::size_t base = 11 * 400u;
      patch(users, base, padded("JOHN DOE"));
      users[base + 100] |= 0x01;
      patch(users, base + 107, {30});
      patch(users, base + 192, {0});
      patch(users, base + 398, {0, 0});
      patch(f.at(kUsersInf), 50 + 11 * record_size, padded("JOHN DOE"));
      expect_done(f, 1, 12);
    };
  };
  // The node shows the alias, in lower case, and neither the name nor a record number. The run
  // finds it by comparing the node's name with the alias in the user's own USERS.INF record.
  c.push_back(
      {"a caller on a node under the alias of USERS.INF",
       [=](const Board& b) {
         alias_inf(b, {10, 25});
         b.nodes({{6, true, 'A', "jd the kid"}});
         b.changes({pending(30, "JOHN DOE")});
       },
       kBanner + "Changing JOHN DOE .......\nUser is online at node 6" + kOnline + done(0, 1), 0,
       [](Files&) {}, online_advice(6)});
  // The add-on has the right name but 20 bytes instead of 25. Its bytes are not read as an alias,
  // so the caller on node 6 matches nobody, and the change is applied.
  c.push_back({"an alias add-on of another size is not the board's",
               [=](const Board& b) {
                 alias_inf(b, {10, 20});
                 b.nodes({{6, true, 'A', "JD THE KID"}});
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0, john_done_in(63)});
  // Version 11 instead of 10 with the right size: the version alone is enough for the add-on to be
  // passed over.
  c.push_back({"an alias add-on of another version is not the board's",
               [=](const Board& b) {
                 alias_inf(b, {11, 25});
                 b.nodes({{6, true, 'A', "JD THE KID"}});
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0, john_done_in(68)});
  c.push_back({"no alias add-on: a node's name alone counts",
               [](const Board& b) {
                 b.nodes({{6, true, 'A', "JD THE KID"}});
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner + complete("JOHN DOE") + done(1), 0, john_done});

  // What a change writes on a board with aliases: USERS.INF records of 68 bytes.
  auto alias_board_change = [](Files& f, std::uint16_t record, const std::string& name,
                               std::uint8_t level, bool names) {
    Bytes& users = f.at(kUsers);
    const std::size_t base = (record - 1) * 400u;
    if (names) patch(users, base, padded(name));
    users[base + 100] |= 0x01;
    patch(users, base + 107, {level});
    patch(users, base + 192, {0});
    patch(users, base + 398, {0, 0});
    if (names)
      patch(f.at(kUsersInf), kSampleInfFirst + (record - 1) * kAliasRecordSize, padded(name));
  };
  // Has to come before manager_board(), which takes the names for the index from USERS.
  auto rename = [](const Board& b, std::uint16_t record, const std::string& name) {
    b.patch_file(kUsers, (record - 1) * 400u, padded(name));
  };
  // The index leads from the alias to record 12, whose USERS name is another one. The alias in
  // USERS.INF confirms the user, and the run then writes the level and flags but leaves both name
  // fields alone.
  c.push_back({"a change by the user's alias keeps both names",
               [](const Board& b) {
                 manager_board(b, {{12, "JD THE KID"}});
                 b.changes({pending(30, "JD THE KID")});
               },
               kBanner + complete("JD THE KID") + done(1), 0,
               [=](Files& f) {
                 alias_board_change(f, 12, "JOHN DOE", 30, false);
                 expect_done(f, 1, 12);
               }});
  // Record 9 has the alias that is record 3's real name, and the alias entry comes first in the
  // file. The record whose own name it is wins over the one that merely uses it as an alias.
  c.push_back({"another user's alias entry before the user's own",
               [](const Board& b) {
                 manager_board(b, {{9, "ANNA LINDQVIST"}});
                 b.changes({pending(40, "ANNA LINDQVIST")});
               },
               kBanner + complete("ANNA LINDQVIST") + done(1), 0,
               [=](Files& f) {
                 alias_board_change(f, 3, "ANNA LINDQVIST", 40, true);
                 expect_done(f, 1, 3);
               }});
  // With two records of the same name nothing tells which one is meant, so neither is changed.
  // Record 12 is named before 7 because the manager's order puts the higher record first among
  // equal names.
  c.push_back({"two records hold the name",
               [=](const Board& b) {
                 rename(b, 7, "JOHN DOE");
                 manager_board(b, {});
                 b.changes({pending(30, "JOHN DOE"), pending(40, "JOHN DOE")});
               },
               kBanner +
                   "Changing JOHN DOE .......\nUSERS records 12 and 7 both hold this name, "
                   "Continuing with next user.\nChanging JOHN DOE ." +
                   kEarlier + done(0, 2)});
  // The same doubt can come from aliases: THE KID is the alias of records 12 and 7, and no record
  // has it as its name.
  c.push_back({"two records hold the name as their alias",
               [](const Board& b) {
                 manager_board(b, {{12, "THE KID"}, {7, "THE KID"}});
                 b.changes({pending(30, "THE KID")});
               },
               kBanner +
                   "Changing THE KID .......\nUSERS records 12 and 7 both hold this name, "
                   "Continuing with next user.\n" +
                   done(0, 1)});
  // Three entries and no user: 0 is a deleted entry, 7 holds JOHNNY B and 99 lies outside USERS.
  // The reason printed is the one of record 7, the entry that leads to a real record with somebody
  // else in it.
  c.push_back({"no record the entries lead to holds the user",
               [](const Board& b) {
                 b.index('J', {{0, "JOHN DOE"}, {7, "JOHN DOE"}, {99, "JOHN DOE"}});
                 b.changes({pending(30, "JOHN DOE")});
               },
               kBanner +
                   "Changing JOHN DOE .......\nRecord 7 of the USERS file holds another user, "
                   "Continuing with next user.\n" +
                   done(0, 1),
               0, [](Files&) {}, kStale});

  // Failures: each ends the run with its message and exit status 1.
  c.push_back({"a short PCBoard.DAT",
               [](const Board& b) {
                 std::string dat = sample::pcboard_dat("C:\\PCB\\MAIN\\", "C:\\PCB\\MAIN\\USERS",
                                                       "C:\\PCB\\MAIN\\USERS.INF");
                 std::size_t cut = 0;
                 for (int i = 0; i < 100; ++i)
                   cut = dat.find('\n', cut) + 1;
                 b.write(kDat, dat.substr(0, cut));
               },
               "PCBoard.DAT has no line 180, Exiting Orvane...\n", 1});
  c.push_back({"PCBoard.DAT missing", [](const Board& b) { b.remove(kDat); }, kDatFailure, 1,
               [](Files&) {},
               "orvane: C:\\PCB\\PCBoard.DAT (<root>/C/PCB/PCBoard.DAT): No such file or "
               "directory\n"});
  Case no_argument{"no argument", no_setup, kDatFailure, 1};
  // An empty list replaces the default argument, so the binary starts with nothing but its own
  // name. The usage hint goes to standard error, and the status is 1, not the 2 of a wrong option.
  no_argument.args = {};
  no_argument.err = "Usage: orvane [OPTION]... PCBOARD.DAT (try 'orvane --help')\n";
  c.push_back(no_argument);
  // Belmarq runs inside the emulator: without a drive that holds its
  // directory, the map cannot be the board's.
  // No map at all: the message names each way to give one.
  Case unmapped{"drive C: not mapped", no_setup, "", 1};
  // Expected before the banner and before PCBoard.DAT is looked for: without a drive no DOS path
  // can be turned into a host path.
  unmapped.map_drive = false;
  unmapped.err =
      "orvane: no drive is mapped, so Belmarq's directory <root>/C/BELMARQ is on none; set "
      "ORVANE_DRIVE_<LETTER> to each drive's host directory (ORVANE_DRIVE_C=/srv/dos/c), or give "
      "--dosbox or --dosemu to read the emulator's own map\n";
  c.push_back(unmapped);
  // The shell ate the backslashes of C:\PCB\PCBoard.DAT typed unquoted.
  c.push_back({"a path whose backslashes the shell took out",
               no_setup,
               "Error in opening the PCBoard.DAT file.\nCheck the command line arguments.\nEnsure "
               "the complete path is listed.\n",
               1,
               [](Files&) {},
               "orvane: C:PCBPCBoa.DAT (<root>/C/BELMARQ/PCBPCBoa.DAT): No such file or directory\n"
               "orvane: C:PCBPCBoard.DAT holds no backslash: the shell took them out; quote the "
               "path, as 'C:\\PCB\\PCBoard.DAT'\n",
               {"C:PCBPCBoard.DAT"}});
  // An equals sign with nothing behind it is a mistake in the command line, so the status is 2 and
  // nothing goes to standard output.
  c.push_back({"--dosbox= with no file",
               no_setup,
               "",
               2,
               [](Files&) {},
               "orvane: --dosbox= needs a file; --dosbox alone reads DOSBox's own configuration\n"
               "Try 'orvane --help' for more information.\n",
               {"--dosbox=", "C:\\PCB\\PCBoard.DAT"}});
  // A missing USERS is noticed at the start, after the banner and before the first change, so no
  // "Changing" line appears.
  c.push_back({"USERS missing", [](const Board& b) { b.remove(kUsers); },
               kBanner + "Unable to open USERS File!, Exiting Orvane...", 1, [](Files&) {},
               "orvane: C:\\PCB\\MAIN\\USERS (<root>/C/PCB/MAIN/USERS): No such file or "
               "directory\n"});
  c.push_back({"USERS.INF missing", [](const Board& b) { b.remove(kUsersInf); },
               kBanner + "Unable to open USERS.INF File!, Exiting Orvane...", 1, [](Files&) {},
               "orvane: C:\\PCB\\MAIN\\USERS.INF (<root>/C/PCB/MAIN/USERS.INF): No such file "
               "or directory\n"});
  c.push_back({"BEL.USE missing", [](const Board& b) { b.remove(kChangeList); },
               kBanner + "Error in opening the BEL.USE file.\nEnsure Orvane is running from the \n"
                         "default Belmarq Directory.\n",
               1, [](Files&) {},
               "orvane: BEL.USE (<root>/C/BELMARQ/BEL.USE): No such file or directory\n"});
  // The list must be writable, as a run marks there what it has done. If this showed up after the
  // first change, a level would be set whose record stays pending, so the run ends before it
  // starts.
  c.push_back({"BEL.USE marked read-only",
               [](const Board& b) { ::chmod(b.at(kChangeList).c_str(), 0444); },
               kBanner + "Error in opening the BEL.USE file.\nEnsure Orvane is running from the \n"
                         "default Belmarq Directory.\n",
               1, [](Files&) {},
               "orvane: BEL.USE (<root>/C/BELMARQ/BEL.USE): has no write permission bit (it is "
               "marked read-only)\n"});
  // An index file is opened when the first name with its letter comes up. The first pending change
  // of the sample is JOHN DOE's, so the failure follows after a single dot.
  c.push_back({"an index file missing", [](const Board& b) { b.remove("C/PCB/MAIN/PCBNDX.J"); },
               kBanner + "Changing JOHN DOE .Could not locate INDEX file, Ending Orvane Session\n",
               1, [](Files&) {},
               "orvane: C:\\PCB\\MAIN\\PCBNDX.J (<root>/C/PCB/MAIN/PCBNDX.J): No such file or "
               "directory\n"});
  // The failure comes with the second change. The first one is reported as complete, so its bytes
  // and its mark in the list must be on disk although the run ends with status 1.
  c.push_back({"an index file missing after a change of the batch",
               [](const Board& b) {
                 b.remove("C/PCB/MAIN/PCBNDX.S");
                 b.changes({pending(30, "JOHN DOE"), pending(20, "SUSAN HOLT")});
               },
               kBanner + complete("JOHN DOE") +
                   "Changing SUSAN HOLT .Could not locate INDEX file, Ending Orvane Session\n",
               1,
               [](Files& f) {
                 expect_user_change(f, 12, 12, "JOHN DOE", 30);
                 expect_done(f, 1, 12);
               },
               "orvane: C:\\PCB\\MAIN\\PCBNDX.S (<root>/C/PCB/MAIN/PCBNDX.S): No such file or "
               "directory\n"});
  // Neither pcbndx.J nor PCBNDX.j is spelled like the name wanted, and both match it when case is
  // ignored. The run does not pick one of them, since it could be the wrong index.
  Case clash{"index files whose names differ only in case",
             [](const Board& b) {
               ::rename(b.at("C/PCB/MAIN/PCBNDX.J").c_str(), b.at("C/PCB/MAIN/pcbndx.J").c_str());
               b.write("C/PCB/MAIN/PCBNDX.j", Bytes{});
             },
             kBanner + "Changing JOHN DOE .Could not locate INDEX file, Ending Orvane Session\n",
             1};
  clash.err = "orvane: " + std::string("<root>") + "/C/PCB/MAIN: several entries match PCBNDX.J";
  // The message starts with the directory and the name wanted; what follows that is not compared.
  clash.err_is_prefix = true;
  c.push_back(clash);
  // Something by the name of USERS exists, so the check at the start passes, and the failure comes
  // when the file is opened for the first change, after three dots.
  c.push_back(
      {"USERS is a directory",
       [](const Board& b) {
         b.remove(kUsers);
         ::mkdir(b.at(kUsers).c_str(), 0755);
       },
       kBanner + "Changing JOHN DOE ...Could not locate USERS file, Ending Orvane Session\n", 1,
       [](Files&) {},
       "orvane: C:\\PCB\\MAIN\\USERS (<root>/C/PCB/MAIN/USERS): is a directory, not a regular "
       "file\n"});
  // Five dots: the index was searched and USERS opened before the read-only USERS.INF is met.
  // USERS must still be unchanged, which the empty expectation checks.
  c.push_back(
      {"USERS.INF marked read-only", [](const Board& b) { ::chmod(b.at(kUsersInf).c_str(), 0444); },
       kBanner + "Changing JOHN DOE .....Error in opening the USERS.INF file. Exiting Orvane.\n", 1,
       [](Files&) {},
       "orvane: C:\\PCB\\MAIN\\USERS.INF (<root>/C/PCB/MAIN/USERS.INF): has no write "
       "permission bit (it is marked read-only)\n"});
  Case usage{"an unknown option", no_setup, "", 2};
  usage.args = {"-x", "C:\\PCB\\PCBoard.DAT"};
  usage.err = "orvane: invalid option -- 'x'\nTry 'orvane --help' for more information.\n";
  c.push_back(usage);
  // The board keeps a name by its first byte: a lower-case one is after
  // "Z", so "john doe" is looked up in PCBNDX.Z, never in PCBNDX.J.
  auto lower_case = [](const Board& b) {
    // The entry for "john doe" is put into the J file on purpose, where a run does not look for a
    // name that starts with a lower-case j.
    b.index('J', {{7, "JOHNNY B"}, {12, "john doe"}});
    b.changes({pending(30, "john doe")});
  };
  c.push_back({"a lower-case name is looked up in PCBNDX.Z", lower_case,
               kBanner + missed("john doe") + done(0, 1)});
  // A dry run goes through the same lookups and prints the same line for the name. Its summary
  // says "would be applied" and ends by stating that nothing was written.
  c.push_back({"a lower-case name, dry run",
               lower_case,
               kBanner + missed("john doe") +
                   "\nFinished!, All Files Corrected.\n\n"
                   "0 change(s) would be applied, 1 left pending.\nDry run: nothing was written.\n",
               0,
               [](Files&) {},
               "",
               {"-n", "C:\\PCB\\PCBoard.DAT"}});
  // One misplaced entry gives three findings: the entry stands in the wrong file, JOHN DOE's
  // record has no entry leading to it, and the pending change is not found. Status 3 means that
  // findings were made, as against 1 for a failure and 2 for a wrong command line.
  c.push_back({"a lower-case name, --check",
               lower_case,
               "Name index C:\\PCB\\MAIN\\PCBNDX.A to .Z: 12 entries\n"
               "  PCBNDX.J entry 2: \"john doe\" belongs in PCBNDX.Z\n"
               "USERS C:\\PCB\\MAIN\\USERS: 12 records\n"
               "  USERS record 12: \"JOHN DOE\" has no index entry leading to it, so cannot log "
               "on\n"
               "USERS.INF C:\\PCB\\MAIN\\USERS.INF: 12 records of 59 bytes\n"
               "BEL.USE: 1 pending, 0 done, 0 invalid\n"
               "  BEL.USE record 1: \"john doe\" level 30: not found in PCBNDX.Z\n"
               "Nodes C:\\PCB\\MAIN\\USERNET.XXX: 3 of 25 up\n"
               "  node 1: no caller\n"
               "  node 2: status D, \"MARY CHEN\"\n"
               "  node 3: status A, \"PETER FALK\"\n"
               "\n3 finding(s).\n"
               "Rebuild the name index with the system manager's \"Make Users File Index\" "
               "(PCBSM /INDEX; the nodes may stay up).\n",
               3,
               [](Files&) {},
               "",
               {"--check", "C:\\PCB\\PCBoard.DAT"}});
  // Record 1 is the sysop's own account, whatever level it holds.
  c.push_back({"record 1 below the sysop level is still the sysop's",
               [](const Board& b) {
                 // Record 1 starts at byte 0 of USERS, so the offset within the record is also the
                 // offset in the file.
                 b.patch_file(kUsers, kUsersSecurityOffset, {20});
                 b.changes({pending(30, "ELLEN MARSH")});
               },
               kBanner +
                   "Changing ELLEN MARSH .......\nRecord 1 of the USERS file holds the sysop's "
                   "rights, Continuing with next user.\n" +
                   done(0, 1),
               0, [](Files&) {}, kSysopAdvice});
  return c;
}

// What --check prints of the sample board with one pending change, JOHN
// DOE's, each part replaceable.
struct Report {
  std::string index = "";
  std::string users = "";
  std::string inf = "";
  std::string list_head = "BEL.USE: 1 pending, 0 done, 0 invalid\n";
  std::string list =
      "  BEL.USE record 1: \"JOHN DOE\" level 30: a run sets USERS record 12 (now "
      "level 10) and USERS.INF record 12\n";
  std::string nodes =
      "Nodes C:\\PCB\\MAIN\\USERNET.XXX: 3 of 25 up\n"
      "  node 1: no caller\n"
      "  node 2: status D, \"MARY CHEN\"\n"
      "  node 3: status A, \"PETER FALK\"\n";
  // A sound board ends with this line. Rows with findings put their count and the advice for them
  // in its place, one advice for each group of findings.
  std::string tail = "\nNothing is wrong.\n";
  std::string index_head = "Name index C:\\PCB\\MAIN\\PCBNDX.A to .Z: 12 entries\n";
  std::string users_head = "USERS C:\\PCB\\MAIN\\USERS: 12 records\n";
  std::string inf_head = "USERS.INF C:\\PCB\\MAIN\\USERS.INF: 12 records of 59 bytes\n";
};
std::string report(const Report& r) {
  // Puts the parts in the order they are printed, which is not the order they are declared in:
  // each heading goes before its own lines.
  return r.index_head + r.index + r.users_head + r.users + r.inf_head + r.inf + r.list_head +
         r.list + r.nodes + r.tail;
}
// Advice is printed by kind of finding. The order in the rows is the index first, then the list,
// whatever the number of findings behind each.
const std::string kIndexAdvice =
    "Rebuild the name index with the system manager's \"Make Users File Index\" (PCBSM /INDEX; "
    "the nodes may stay up).\n";
const std::string kUserFilesAdvice =
    "USERS and USERS.INF disagree: take every node down and mend them with the board's system "
    "manager (PCBSM), or restore both from the same backup. A run writes no change to a record "
    "they disagree on.\n";
const std::string kListAdvice = "BEL.USE holds records no run can apply: check them in Belmarq.\n";
std::string findings(int n) {
  // Just the counting line. A row adds the advice it expects after it, so a finding that brings
  // the wrong advice fails the comparison.
  return "\n" + std::to_string(n) + " finding(s).\n";
}

// --check: the report on each kind of finding, and never a byte written.
std::vector<Case> check_cases() {
  const std::vector<std::string> args = {"--check", "C:\\PCB\\PCBoard.DAT"};
  // The list with the one change is written first and the row's own step comes after it, so a row
  // can replace the list as well.
  auto board = [](std::function<void(const Board&)> alter) {
    return [alter](const Board& b) {
      b.changes({pending(30, "JOHN DOE")});
      alter(b);
    };
  };
  std::vector<Case> c;
  // Builds a Case from a label, an alteration and a report. The expectation on the files stays at
  // its default, so each row made here also checks that --check changes nothing.
  auto add = [&](std::string label, std::function<void(const Board&)> alter, const Report& r,
                 int status, std::string err = "") {
    Case one{std::move(label), board(std::move(alter)), report(r), status};
    one.args = args;
    one.err = std::move(err);
    c.push_back(std::move(one));
  };
  const Bytes five = {1, 2, 3, 4, 5};

  add(
      "--check on a sound board", [](const Board&) {}, {}, 0);
  // The file gives record 12 with another name, and the change is shown as waiting. A caller who
  // will log off is not a finding, so the status stays 0 and the note follows after "Nothing is
  // wrong."
  add(
      "--check: a caller PCBOARD.SYS names, on a board that is not networked",
      [](const Board& b) {
        b.set_dat_line(90, "0");
        b.write("C/PCB/PCBOARD.SYS", sample::caller_file(12, "J DOE"));
      },
      {.list = "  BEL.USE record 1: \"JOHN DOE\" level 30: waits for its caller to leave node 1\n",
       .nodes = "PCBOARD.SYS: \"J DOE\" (USERS record 12) is on node 1\n",
       .tail = "\nNothing is wrong.\nA change waits for its caller to log off: the node's "
               "PCBOARD.SYS names the caller until then.\n"},
      0);
  // Twelve names and two aliases make 14 entries. Record 11 is renamed first so that MARY CHEN
  // stands twice; that is told but not counted, because the manager writes such an index itself,
  // and the status stays 0.
  add(
      "--check on the index the board's manager writes, aliases and shared names in it",
      [](const Board& b) {
        b.patch_file(kUsers, 10 * 400, padded("MARY CHEN"));
        manager_board(b, {{12, "JD THE KID"}, {3, "PETER FALK"}});
      },
      {.index = "  \"MARY CHEN\" is the name of USERS records 11 and 4; a change for it is left "
                "pending\n",
       .index_head = "Name index C:\\PCB\\MAIN\\PCBNDX.A to .Z: 14 entries\n",
       .inf_head = "USERS.INF C:\\PCB\\MAIN\\USERS.INF: 12 records of 68 bytes\n"},
      0);
  // The sample has no name under Q, so the count stays at 12 entries. The missing file is still a
  // finding, since a caller with such a name could not log on.
  add(
      "--check: an index file missing", [](const Board& b) { b.remove("C/PCB/MAIN/PCBNDX.Q"); },
      {.index = "  PCBNDX.Q: missing; callers whose names it would hold cannot log on\n",
       .tail = findings(1) + kIndexAdvice},
      3,
      "orvane: C:\\PCB\\MAIN\\PCBNDX.Q (<root>/C/PCB/MAIN/PCBNDX.Q): No such file or "
      "directory\n");
  add(
      "--check: an index file's size, its order, a name listed twice",
      [five](const Board& b) {
        // Three entries of 27 bytes and five stray ones make 86. JOHN DOE belongs before JOHNNY B,
        // as a blank sorts before N, so entry 2 is out of order, and entry 3 repeats entry 2. The
        // total is 13 because the J file had two entries before.
        b.index('J', {{7, "JOHNNY B"}, {12, "JOHN DOE"}, {12, "JOHN DOE"}});
        b.append("C/PCB/MAIN/PCBNDX.J", five);
      },
      {.index = "  PCBNDX.J: 86 bytes, not a multiple of 27\n"
                "  PCBNDX.J entry 2: \"JOHN DOE\" is out of order, after \"JOHNNY B\"\n"
                "  PCBNDX.J entry 3: \"JOHN DOE\" is listed again, first as PCBNDX.J entry 2\n",
       .tail = findings(3) + kIndexAdvice,
       .index_head = "Name index C:\\PCB\\MAIN\\PCBNDX.A to .Z: 13 entries\n"},
      3);
  add(
      "--check: entries that lead nowhere, to another user, or stand in the wrong file",
      [](const Board& b) {
        // W loses its one right entry and gets three wrong ones, while the right one stands in K.
        // The total goes from 12 to 15. WALTER ZIMMER is reported as unable to log on although an
        // entry in K leads to his record, because the board would look in W.
        b.index('W', {{0, "WALTER ZIMMER"}, {99, "WALTER ZIMMER"}, {12, "WALTER ZIMMER"}});
        b.index('K', {{6, "KAREN WOODS"}, {11, "WALTER ZIMMER"}});
      },
      {.index = "  PCBNDX.W entry 1: \"WALTER ZIMMER\" leads to record 0, which no user has\n"
                "  PCBNDX.W entry 2: \"WALTER ZIMMER\" leads to record 99, past the end of USERS "
                "(12 records)\n"
                "  PCBNDX.W entry 3: \"WALTER ZIMMER\" leads to USERS record 12, which holds "
                "\"JOHN DOE\"\n"
                "  PCBNDX.K entry 2: \"WALTER ZIMMER\" belongs in PCBNDX.W\n",
       .users = "  USERS record 11: \"WALTER ZIMMER\" has no index entry leading to it, so cannot "
                "log on\n",
       .tail = findings(5) + kIndexAdvice,
       .index_head = "Name index C:\\PCB\\MAIN\\PCBNDX.A to .Z: 15 entries\n"},
      3);
  // Five extra bytes bring USERS from 4800 to 4805; they are reported and not taken for a
  // thirteenth record. Emptying the E file leaves ELLEN MARSH without an entry.
  add(
      "--check: USERS with a partial record and a user no entry leads to",
      [five](const Board& b) {
        b.index('E', {});
        b.append(kUsers, five);
      },
      {.users = "  USERS: 4805 bytes, not a multiple of 400; the last 5 are no record\n"
                "  USERS record 1: \"ELLEN MARSH\" has no index entry leading to it, so cannot "
                "log on\n",
       .tail = findings(2) + kIndexAdvice,
       .index_head = "Name index C:\\PCB\\MAIN\\PCBNDX.A to .Z: 11 entries\n"},
      3);
  add(
      "--check: a USERS.INF header that cannot be right",
      [](const Board& b) {
        // A record of 20 bytes cannot hold a name of 25. No number of records can be worked out
        // from that, so the heading gives the size of the file: 50 + 12 * 59 = 758 bytes.
        b.patch_file(kUsersInf, 12, {20, 0, 0, 0});
      },
      {.inf = "  USERS.INF: the header cannot be right: its record size (20) leaves no room for "
              "a name\n",
       .list = "  BEL.USE record 1: \"JOHN DOE\" level 30: refused: Record 12 is outside the "
               "USERS.INF file\n",
       .tail = findings(2) + kUserFilesAdvice,
       .inf_head = "USERS.INF C:\\PCB\\MAIN\\USERS.INF: 758 bytes\n"},
      3);
  add(
      "--check: an add-on past the record, a record short, names that differ",
      [](const Board& b) {
        // The add-on's offset moves from 43 to 50, and 50 + 16 = 66 goes past the 59 bytes of a
        // record. Two names are swapped and the last record is cut off, which also makes JOHN
        // DOE's record 12 fall outside the file. That gives four findings for USERS.INF and one
        // for the list.
        b.patch_file(kUsersInf, 16 + 30, {50, 0, 0, 0});
        b.swap_users_inf_names(3, 5);
        Bytes inf = read_file(b.at(kUsersInf));
        inf.resize(inf.size() - kSampleInfRecordSize);
        b.write(kUsersInf, inf);
      },
      {.inf = "  USERS.INF: the add-on QWKMAIL0 (offset 50, 16 bytes) lies past the end of a "
              "record\n"
              "  USERS.INF: 11 records, USERS 12\n"
              "  USERS record 3: \"ANNA LINDQVIST\", whose USERS.INF record 3 holds \"DAVID "
              "O'NEIL\"\n"
              "  USERS record 5: \"DAVID O'NEIL\", whose USERS.INF record 5 holds \"ANNA "
              "LINDQVIST\"\n",
       .list = "  BEL.USE record 1: \"JOHN DOE\" level 30: refused: Record 12 is outside the "
               "USERS.INF file\n",
       .tail = findings(5) + kUserFilesAdvice,
       .inf_head = "USERS.INF C:\\PCB\\MAIN\\USERS.INF: 11 records of 59 bytes\n"},
      3);
  // The two bad names and the tail are the three findings. They are printed before the pending
  // change, and each keeps its own number from the list, so the numbers do not run in order. The
  // done record is counted and gets no line.
  add(
      "--check: BEL.USE with invalid records and a partial one",
      [five](const Board& b) {
        b.changes({pending(30, "JOHN DOE"), pending(20, ""), done("MARY CHEN", 4),
                   sample::change_record(0, 20, std::string(52, 'X'), 0)});
        b.append(kChangeList, five);
      },
      {.list_head = "BEL.USE: 1 pending, 1 done, 2 invalid\n",
       .list = "  BEL.USE: ends in a partial record of 5 bytes\n"
               "  BEL.USE record 2: \"\", not a valid name\n"
               "  BEL.USE record 4: \"" +
               std::string(52, 'X') +
               "\", not a valid name\n"
               "  BEL.USE record 1: \"JOHN DOE\" level 30: a run sets USERS record 12 (now level "
               "10) and USERS.INF record 12\n",
       .tail = findings(3) + kListAdvice},
      3);
  // Six findings: one index entry, one user without an entry, and the list's records 2 to 5.
  // Waiting is not a finding. Record 7 waits behind record 6, and record 9, in lower case, behind
  // the refused record 4, just as in a real run.
  add(
      "--check: what a run does with each pending change",
      [](const Board& b) {
        Bytes file = sample::node_status_file(
            25, {{1, true, ' ', ""}, {2, true, 'D', "MARY CHEN"}, {5, true, 'O', ""}});
        // As in the run's rows, this is where node 5's data starts. SUSAN HOLT stands in the
        // operation field while the node logs a caller in, so her change waits for that node.
        const std::size_t at = 6 + 2 * 4 + 4 * 189;
        std::copy_n("SUSAN HOLT", 11, file.begin() + static_cast<long>(at + 55));
        b.write("C/PCB/MAIN/USERNET.XXX", file);
        b.index('W', {{12, "WALTER ZIMMER"}});
        b.changes({pending(30, "JOHN DOE"), pending(20, "NOBODY"), pending(20, "WALTER ZIMMER"),
                   pending(110, "ROBERT KLINE"), pending(20, "ELLEN MARSH"),
                   pending(20, "MARY CHEN"), pending(25, "MARY CHEN"), pending(20, "SUSAN HOLT"),
                   pending(40, "robert kline")});
      },
      {.index = "  PCBNDX.W entry 1: \"WALTER ZIMMER\" leads to USERS record 12, which holds "
                "\"JOHN DOE\"\n",
       .users = "  USERS record 11: \"WALTER ZIMMER\" has no index entry leading to it, so cannot "
                "log on\n",
       .list_head = "BEL.USE: 9 pending, 0 done, 0 invalid\n",
       .list = "  BEL.USE record 2: \"NOBODY\" level 20: not found in PCBNDX.N\n"
               "  BEL.USE record 3: \"WALTER ZIMMER\" level 20: refused: Record 12 of the USERS "
               "file holds another user\n"
               "  BEL.USE record 4: \"ROBERT KLINE\" level 110: refused: Level 110 is the sysop "
               "level or above (PCBoard.DAT line 8)\n"
               "  BEL.USE record 5: \"ELLEN MARSH\" level 20: refused: Record 1 of the USERS file "
               "holds the sysop's rights\n"
               "  BEL.USE record 1: \"JOHN DOE\" level 30: a run sets USERS record 12 (now level "
               "10) and USERS.INF record 12\n"
               "  BEL.USE record 6: \"MARY CHEN\" level 20: waits for its caller to leave node 2\n"
               "  BEL.USE record 8: \"SUSAN HOLT\" level 20: waits for its caller to leave node 5\n"
               "  BEL.USE record 7: \"MARY CHEN\" level 25: waits for an earlier change of this "
               "user\n"
               "  BEL.USE record 9: \"robert kline\" level 40: waits for an earlier change of this "
               "user\n",
       .nodes = "Nodes C:\\PCB\\MAIN\\USERNET.XXX: 3 of 25 up\n"
                "  node 1: no caller\n"
                "  node 2: status D, \"MARY CHEN\"\n"
                "  node 5: status O, \"\" logging in \"SUSAN HOLT\"\n",
       .tail = findings(6) + kIndexAdvice + kListAdvice +
               "A change that gives or takes the sysop's rights waits: check it in Belmarq, and "
               "run with --allow-sysop-level to apply it.\n"
               "A change waits for its caller to leave a node; if that node crashed, clear it "
               "with USERNET C:\\PCB\\MAIN\\USERNET.XXX <node> Z or in the node monitor.\n",
       .index_head = "Name index C:\\PCB\\MAIN\\PCBNDX.A to .Z: 12 entries\n"},
      3);
  {
    Case allowed{"--check --allow-sysop-level judges as such a run does",
                 board([](const Board& b) { b.changes({pending(100, "ROBERT KLINE")}); }),
                 report({.list = "  BEL.USE record 1: \"ROBERT KLINE\" level 100: a run sets "
                                 "USERS record 2 (now level 20) and USERS.INF record 2\n"}),
                 0};
    allowed.args = {"--check", "--allow-sysop-level", "C:\\PCB\\PCBoard.DAT"};
    c.push_back(allowed);
  }
  // Twenty-five records without a name: the lines stop after twenty, the rest is given as a
  // number, and the count of findings is still the full 25.
  std::string twenty;
  std::vector<Bytes> many;
  for (int k = 1; k <= 25; ++k) {
    many.push_back(pending(20, ""));
    if (k <= 20) twenty += "  BEL.USE record " + std::to_string(k) + ": \"\", not a valid name\n";
  }
  add(
      "--check shows 20 findings of a kind and counts the rest",
      [many](const Board& b) { b.changes(many); },
      {.list_head = "BEL.USE: 0 pending, 0 done, 25 invalid\n",
       .list = twenty + "  and 5 more like these\n",
       .tail = findings(25) + kListAdvice},
      3);
  // Without USERS each of the 12 index entries points past its end, and with the two missing files
  // that makes 14 findings. USERS.INF is judged against USERS, so it is not checked at all.
  // --check goes on where a run would end.
  add(
      "--check with USERS and BEL.USE missing",
      [](const Board& b) {
        b.remove(kUsers);
        b.remove(kChangeList);
      },
      {.index = "  PCBNDX.A entry 1: \"2LIVE CREW\" leads to record 8, past the end of USERS (0 "
                "records)\n"
                "  PCBNDX.A entry 2: \"ANNA LINDQVIST\" leads to record 3, past the end of USERS "
                "(0 records)\n"
                "  PCBNDX.D entry 1: \"DAVID O'NEIL\" leads to record 5, past the end of USERS (0 "
                "records)\n"
                "  PCBNDX.E entry 1: \"ELLEN MARSH\" leads to record 1, past the end of USERS (0 "
                "records)\n"
                "  PCBNDX.J entry 1: \"JOHN DOE\" leads to record 12, past the end of USERS (0 "
                "records)\n"
                "  PCBNDX.J entry 2: \"JOHNNY B\" leads to record 7, past the end of USERS (0 "
                "records)\n"
                "  PCBNDX.K entry 1: \"KAREN WOODS\" leads to record 6, past the end of USERS (0 "
                "records)\n"
                "  PCBNDX.M entry 1: \"MARY CHEN\" leads to record 4, past the end of USERS (0 "
                "records)\n"
                "  PCBNDX.P entry 1: \"PETER FALK\" leads to record 9, past the end of USERS (0 "
                "records)\n"
                "  PCBNDX.R entry 1: \"ROBERT KLINE\" leads to record 2, past the end of USERS (0 "
                "records)\n"
                "  PCBNDX.S entry 1: \"SUSAN HOLT\" leads to record 10, past the end of USERS (0 "
                "records)\n"
                "  PCBNDX.W entry 1: \"WALTER ZIMMER\" leads to record 11, past the end of USERS "
                "(0 records)\n",
       .users = "  USERS: missing\n",
       .list_head = "BEL.USE: missing\n",
       .list = "  BEL.USE: missing; a run starts in Belmarq's directory, which holds it\n",
       .tail = findings(14) + kIndexAdvice + kListAdvice,
       .users_head = "USERS C:\\PCB\\MAIN\\USERS: missing\n",
       .inf_head = "USERS.INF C:\\PCB\\MAIN\\USERS.INF: not checked without USERS\n"},
      3,
      "orvane: C:\\PCB\\MAIN\\USERS (<root>/C/PCB/MAIN/USERS): No such file or directory\n"
      "orvane: BEL.USE (<root>/C/BELMARQ/BEL.USE): No such file or directory\n");
  return c;
}

// A run of `args` in this process on the board, its clock at `minute`
// minutes past 11:05:12, so that each run has its own id.
void run_before(const Board& board, const std::vector<std::string>& args, int minute = 0) {
  // The run happens inside the test process with a set clock, so its id and times are known in
  // advance. A failed run here fails the row, since its setup would not be what the label says.
  TestHost host = board_host(board.root);
  host.clock += 60 * minute;
  InProcessRun r = run_in_process(host, args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// USERS record `record` written back as the sample board had it before
// any run, with `changed` made to it (what the program that wrote it
// moved on).
void write_back_as_before(const Board& board, std::size_t record,
                          const std::function<void(Bytes&)>& changed = {}) {
  // The old bytes come from a newly made sample board and not from this one, which the run has
  // already changed. Levels or names a setup set by hand before the run are therefore gone from
  // the record written back, unless `changed` sets them again.
  TempDir fresh;
  sample::write_sample_board(fresh.path());
  const Bytes was = read_file(fresh.path() + "/" + kUsers);
  Bytes bytes(was.begin() + static_cast<long>((record - 1) * 400),
              was.begin() + static_cast<long>(record * 400));
  if (changed) changed(bytes);
  board.patch_file(kUsers, (record - 1) * 400, bytes);
}

// An hour ago, in whole minutes: a run of the last day, which a run looks
// back on, with an id the rows can spell.
const std::int64_t kAnHourAgo = std::time(nullptr) / 60 * 60 - 3600;
// Takes the clock itself instead of minutes past the fixed time. Rows about written-back changes
// need this: the binary goes by the real time and looks back one day, so their runs must be recent
// when the test runs.
void run_before_at(const Board& board, const std::vector<std::string>& args, std::int64_t clock) {
  TestHost host = board_host(board.root);
  host.clock = clock;
  InProcessRun r = run_in_process(host, args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

const std::string kDatArg = "C:\\PCB\\PCBoard.DAT";
const std::vector<std::string> kRun = {kDatArg};
// The id starts with the date and time of the run's clock, 2026-12-22 11:05:12, so run_before()
// gives this one at minute 0.
const std::string kRunId = "20261222-110512-4821";
// The journal of a run of the sample board, as snapshot() reads it: three
// changes, each field's bytes before and after (after left out when the
// same), in one batch.
const std::string kSampleJournal =
    "<time>\trun=<run>\tstart\tkind=run\tversion=" ORVANE_VERSION
    "\tescapes=backslash\tdat=C:\\x5CPCB\\x5CPCBoard.DAT\tdat_host=<root>/C/PCB/PCBOARD.DAT"
    "\tbelmarq=C:\\x5CBELMARQ"
    "\tusers=<root>/C/PCB/MAIN/USERS\tusers_id=<id>\tusers_inf=<root>/C/PCB/MAIN/"
    "USERS.INF\tindex=<root>/C/PCB/MAIN/PCBNDX.\tlist=<root>/C/BELMARQ/BEL.USE\n"
    "<time>\trun=<run>\tchange\tblock=2\tname=JOHN DOE\tlevel=30\tusers_record=12\tinf_record=12"
    "\tfield=USERS:4400:4a4f484e20444f452020202020202020202020202020202020\tfield=USERS:4500:14:15"
    "\tfield=USERS:4507:0a:1e\tfield=USERS:4592:07:00\tfield=USERS:4798:0700:0000"
    "\tfield=USERS.INF:699:4a4f484e20444f452020202020202020202020202020202020"
    "\tholder=JOHN DOE\tsession=207:32363132323232323a3436\n"
    "<time>\trun=<run>\tchange\tblock=5\tname=2LIVE CREW\tlevel=20\tusers_record=8\tinf_record=8"
    "\tfield=USERS:2800:324c4956452043524557202020202020202020202020202020\tfield=USERS:2900:10:11"
    "\tfield=USERS:2907:0a:14\tfield=USERS:2992:00\tfield=USERS:3198:0000"
    "\tfield=USERS.INF:463:324c4956452043524557202020202020202020202020202020"
    "\tholder=2LIVE CREW\tsession=139:32363132313831383a3334\n"
    "<time>\trun=<run>\tchange\tblock=6\tname=SUSAN HOLT\tlevel=100\tusers_record=10"
    "\tinf_record=10\tfield=USERS:3600:535553414e20484f4c54202020202020202020202020202020"
    "\tfield=USERS:3700:40:41\tfield=USERS:3707:1e:64\tfield=USERS:3792:ff:00"
    "\tfield=USERS:3998:2c01:0000"
    "\tfield=USERS.INF:581:535553414e20484f4c54202020202020202020202020202020"
    "\tholder=SUSAN HOLT\tsession=173:32363132323032303a3430\n"
    "<time>\trun=<run>\tcommit\tchanges=3\n"
    "<time>\trun=<run>\tend\tapplied=3\tleft_pending=2\n";
// The id of a run started by run_before() at minute 1. The seconds stay at 12, since whole minutes
// are added.
const std::string kUndoId = "20261222-110612-4821";

// The sample board's user files as they are before any run, each record a
// run wrote keeping bit 0 of byte 100.
void expect_put_back(Files& f, std::initializer_list<std::uint16_t> records) {
  TempDir fresh;
  sample::write_sample_board(fresh.path());
  // Replaces both user files in the expectation, so whatever was changed in them before this call
  // is lost. Rows where a record is left as it is save its 400 bytes first and copy them back
  // afterwards. Bit 0 of byte 100 stays set, because an undo is itself a change to the record.
  f[kUsers] = read_file(fresh.path() + "/" + kUsers);
  for (std::uint16_t r : records)
    f[kUsers][(r - 1) * 400u + 100] |= 1;
  f[kUsersInf] = read_file(fresh.path() + "/" + kUsersInf);
}

// The sample board's user files as a run leaves them.
void expect_as_run(Files& f) {
  // Gets the expected bytes by making the run once more on a board of its own, so the row needs no
  // list of offsets.
  TempDir fresh;
  sample::write_sample_board(fresh.path());
  TestHost host = board_host(fresh.path());
  run_in_process(host, kRun);
  f[kUsers] = read_file(fresh.path() + "/" + kUsers);
  f[kUsersInf] = read_file(fresh.path() + "/" + kUsersInf);
}

// Drops the journal's last `n` lines.
void drop_lines(const Board& b, int n) {
  const Bytes journal = read_file(b.at(kJournal));
  std::string text(journal.begin(), journal.end());
  for (int i = 0; i < n; ++i)
    text.erase(text.rfind('\n', text.size() - 2) + 1);
  b.write(kJournal, text);
}

const std::string kUndoneRun =
    "Undoing run 20261222-110512-4821 of 2026-12-22T11:05:12Z, 3 change(s).\n";
// An undo goes through the changes from the last to the first, so SUSAN HOLT comes before JOHN DOE
// although the run applied them the other way round.
const std::string kAllPutBack =
    kUndoneRun +
    "Putting back SUSAN HOLT, USERS record 10, level 100 -> 30 ..Complete!\n"
    "Putting back 2LIVE CREW, USERS record 8, level 20 -> 10 ..Complete!\n"
    "Putting back JOHN DOE, USERS record 12, level 30 -> 10 ..Complete!\n"
    "Finished!, 3 change(s) put back, 0 left as they are.\n";

// A sample board whose only pending change is JOHN DOE's, with `what` in
// the journal's place.
void journal_replaced(const Board& b, const std::string& what) {
  b.changes({pending(30, "JOHN DOE")});
  const std::string at = b.at(kJournal);
  // On a board that has had no run the directory of the journal may not exist, and the calls below
  // need it.
  std::filesystem::create_directories(std::filesystem::path(at).parent_path());
  int made = 0;
  if (what == "directory") made = ::mkdir(at.c_str(), 0755);
  // This link leads to a file on drive C:, the next one to a file above the drives. The program
  // answers them differently, so both are built.
  if (what == "symbolic link") made = ::symlink(b.at(kUsers).c_str(), at.c_str());
  if (what == "symbolic link off the drives") {
    b.write("ELSEWHERE", std::string("kept\n"));
    made = ::symlink(b.at("ELSEWHERE").c_str(), at.c_str());
  }
  if (what == "FIFO") made = ::mkfifo(at.c_str(), 0644);
  // Catches a setup that failed. Otherwise the run would find no journal there and make an
  // ordinary one, and the row would fail for a reason hard to see.
  ASSERT_EQ(made, 0) << what;
}

// `runs` quiet runs of the board, one every five minutes of 2024, put
// before what its journal holds.
void years_before(const Board& b, std::size_t runs) {
  std::string text;
  for (std::size_t i = 0; i < runs; ++i) {
    // 1704067200 is the start of 2024 in UTC. The id is cut out of the time's text:
    // "2024-01-01T00:05:00Z" gives "20240101-000500-77", so time and id agree as they do for real
    // runs.
    const std::string time = utc_text(1704067200 + 300 * static_cast<std::int64_t>(i));
    const std::string id = time.substr(0, 4) + time.substr(5, 2) + time.substr(8, 2) + "-" +
                           time.substr(11, 2) + time.substr(14, 2) + time.substr(17, 2) + "-77";
    // Each quiet run is two lines, a start and an end with nothing applied, and names this board's
    // own files. Without those names the journal would count as another board's.
    text += encode_journal_line({time,
                                 id,
                                 "start",
                                 {{"kind", "run"},
                                  {"escapes", "backslash"},
                                  {"users", b.root + "/C/PCB/MAIN/USERS"},
                                  {"users_inf", b.root + "/C/PCB/MAIN/USERS.INF"}}});
    text += encode_journal_line({time, id, "end", {{"applied", "0"}, {"left_pending", "0"}}});
  }
  // The old content goes to the end, so the runs the row is about stay the latest ones.
  const Bytes journal = read_file(b.at(kJournal));
  b.write(kJournal, text + std::string(journal.begin(), journal.end()));
}

std::vector<Case> journal_cases() {
  std::vector<Case> c;
  // --history works without a PCBoard.DAT on the command line. A run that was undone is still
  // listed, with the word "undone", and the undo has a line of its own.
  c.push_back({"--history lists the runs",
               [](const Board& b) {
                 run_before(b, kRun);
                 run_before(b, {"--undo", kDatArg}, 1);
               },
               "20261222-110512-4821  2026-12-22T11:05:12Z  3 change(s) applied, ended, undone\n"
               "20261222-110612-4821  2026-12-22T11:06:12Z  undo of 20261222-110512-4821, 3 "
               "change(s) put back, ended\n",
               0,
               [](Files&) {},
               "",
               {"--history"}});
  c.push_back({"--history of a board with no journal",
               [](const Board&) {},
               "No run is journaled in <journal>.\n",
               0,
               [](Files&) {},
               "",
               {"--history", kDatArg}});
  // Puts back names, levels and the other fields the journal recorded, but neither the dirty flag
  // nor the marks in BEL.USE: the list still says the changes are done, so the next run does not
  // apply them again.
  c.push_back({"--undo puts the last run back",
               [](const Board& b) { run_before(b, kRun); },
               kAllPutBack,
               0,
               [](Files& f) {
                 expect_put_back(f, {12, 8, 10});
               },
               "",
               {"--undo", kDatArg}});
  // --undo is no weaker than a run: a user on a node under the alias is left.
  Case undo_online{"--undo leaves a user on a node under the alias of USERS.INF",
                   [](const Board& b) {
                     alias_inf(b, {10, 25});
                     b.changes({pending(30, "JOHN DOE")});
                     run_before(b, kRun);
                     b.nodes({{6, true, 'A', "jd the kid"}});
                   },
                   "Undoing run 20261222-110512-4821 of 2026-12-22T11:05:12Z, 1 change(s).\n"
                   "Leaving JOHN DOE, USERS record 12: user is online at node 6.\n"
                   "Finished!, 0 change(s) put back, 1 left as they are.\n",
                   0, [](Files&) {}};
  undo_online.args = {"--undo", kDatArg};
  c.push_back(undo_online);
  // Nor while a caller logs in: whose record his node holds is not known yet.
  c.push_back(
      {"--undo leaves a change while a caller logs in",
       [](const Board& b) {
         b.changes({pending(30, "JOHN DOE")});
         run_before(b, kRun);
         b.write("C/PCB/MAIN/USERNET.XXX", sample::node_status_file(25, {{5, true, 'O', ""}}));
       },
       "Undoing run 20261222-110512-4821 of 2026-12-22T11:05:12Z, 1 change(s).\n"
       "Leaving JOHN DOE, USERS record 12: a caller is logging in at node 5.\n"
       "Finished!, 0 change(s) put back, 1 left as they are.\n",
       0,
       [](Files&) {},
       "",
       {"--undo", kDatArg}});
  // --undo is no weaker than a run: a change that crossed the sysop's line
  // with --allow-sysop-level is put back only with it.
  c.push_back({"--undo leaves a change across the sysop's line without --allow-sysop-level",
               [](const Board& b) {
                 run_before(b, {kDatArg, "--allow-sysop-level"});
               },
               "Undoing run 20261222-110512-4821 of 2026-12-22T11:05:12Z, 4 change(s).\n"
               "Leaving KAREN WOODS, USERS record 6: record 6 of the USERS file holds the sysop's "
               "rights; --allow-sysop-level puts it back.\n"
               "Putting back SUSAN HOLT, USERS record 10, level 100 -> 30 ..Complete!\n"
               "Putting back 2LIVE CREW, USERS record 8, level 20 -> 10 ..Complete!\n"
               "Putting back JOHN DOE, USERS record 12, level 30 -> 10 ..Complete!\n"
               "Finished!, 3 change(s) put back, 1 left as they are.\n",
               0,
               [](Files& f) {
                 // The run's bytes are saved first because expect_put_back() replaces the whole
                 // file. Record 6 starts at 5 * 400 = 2000.
                 const Bytes ran = f.at(kUsers);
                 expect_put_back(f, {12, 8, 10});
                 std::copy_n(ran.begin() + 5 * 400, 400, f[kUsers].begin() + 5 * 400);
               },
               "",
               {"--undo", kDatArg}});
  // The texts follow those of a real undo with "Would put back" in place of "Putting back", and a
  // last line says that nothing was written.
  c.push_back({"-n --undo tells and writes nothing",
               [](const Board& b) { run_before(b, kRun); },
               kUndoneRun + "Would put back SUSAN HOLT, USERS record 10, level 100 -> 30.\n"
                            "Would put back 2LIVE CREW, USERS record 8, level 20 -> 10.\n"
                            "Would put back JOHN DOE, USERS record 12, level 30 -> 10.\n"
                            "Finished!, 3 change(s) would be put back, 0 left as they are.\n"
                            "Dry run: nothing was written.\n",
               0,
               [](Files&) {},
               "",
               {"-n", "--undo", kDatArg}});
  // The first run set JOHN DOE to 30 and the second to 50. Putting the first one back would wipe
  // out the second one's work, so his record is left and the run that wrote it since is named. The
  // other two records belong to the first run alone and go back.
  c.push_back({"--undo=RUN puts back the run named; a field a later run wrote is left",
               [](const Board& b) {
                 run_before(b, kRun);
                 b.changes({done("JOHN DOE", 12), pending(50, "JOHN DOE")});
                 run_before(b, kRun, 1);
               },
               kUndoneRun +
                   "Putting back SUSAN HOLT, USERS record 10, level 100 -> 30 ..Complete!\n"
                   "Putting back 2LIVE CREW, USERS record 8, level 20 -> 10 ..Complete!\n"
                   "Leaving JOHN DOE, USERS record 12: run 20261222-110612-4821 wrote it since, "
                   "left as it is.\n"
                   "Finished!, 2 change(s) put back, 1 left as they are.\n",
               0,
               [](Files& f) {
                 // JOHN DOE's record is the later run's: left whole.
                 const Bytes users = f[kUsers];
                 expect_put_back(f, {8, 10});
                 std::copy_n(users.begin() + 11 * 400, 400, f[kUsers].begin() + 11 * 400);
               },
               "",
               {"--undo=" + kRunId, kDatArg}});
  // A run cut short after it journaled its batch (its journal full), which
  // wrote nothing; the next run applied the same changes. An undo of the
  // first takes nothing of the second's work back.
  c.push_back({"--undo of a run cut short leaves what a later run wrote",
               [](const Board& b) {
                 // Recreates a run that journaled and then wrote nothing: the three files are
                 // saved before it and restored after it, and its last two journal lines are
                 // dropped. The second run then writes the same values, so the bytes alone could
                 // not tell whose work they are; the journal can.
                 const Bytes users = read_file(b.at(kUsers));
                 const Bytes inf = read_file(b.at(kUsersInf));
                 const Bytes list = read_file(b.at(kChangeList));
                 run_before(b, kRun);
                 drop_lines(b, 2);  // its commit and end lines
                 b.write(kUsers, users);
                 b.write(kUsersInf, inf);
                 b.write(kChangeList, list);
                 run_before(b, kRun, 1);
               },
               kUndoneRun +
                   "Leaving SUSAN HOLT, USERS record 10: run 20261222-110612-4821 wrote it since, "
                   "left as it is.\n"
                   "Leaving 2LIVE CREW, USERS record 8: run 20261222-110612-4821 wrote it since, "
                   "left as it is.\n"
                   "Leaving JOHN DOE, USERS record 12: run 20261222-110612-4821 wrote it since, "
                   "left as it is.\n"
                   "Finished!, 0 change(s) put back, 3 left as they are.\n",
               0,
               [](Files&) {},
               "",
               {"--undo=" + kRunId, kDatArg}});
  // An undo is journaled like a run, so its id can be undone too. The changes come in the reverse
  // order of the undo, which is the order of the first run again, and the files end as that run
  // left them.
  c.push_back({"undo of an undo applies the run again",
               [](const Board& b) {
                 run_before(b, kRun);
                 run_before(b, {"--undo", kDatArg}, 1);
               },
               "Undoing run 20261222-110612-4821 of 2026-12-22T11:06:12Z, 3 change(s).\n"
               "Putting back JOHN DOE, USERS record 12, level 10 -> 30 ..Complete!\n"
               "Putting back 2LIVE CREW, USERS record 8, level 10 -> 20 ..Complete!\n"
               "Putting back SUSAN HOLT, USERS record 10, level 30 -> 100 ..Complete!\n"
               "Finished!, 3 change(s) put back, 0 left as they are.\n",
               0,
               expect_as_run,
               "",
               {"--undo=" + kUndoId, kDatArg}});
  // Without a run id the last run not yet undone is chosen. The one run here is undone already,
  // and the undo is not taken as the next candidate, or repeated calls would switch back and
  // forth.
  c.push_back({"an undone run is not undone twice",
               [](const Board& b) {
                 run_before(b, kRun);
                 run_before(b, {"--undo", kDatArg}, 1);
               },
               "\nThe journal <journal> holds no run left to undo, Exiting Orvane...\n",
               1,
               [](Files&) {},
               "",
               {"--undo", kDatArg}});
  // The level is 77 now, neither what the run wrote nor what it found, so somebody else set it.
  // That one field is left and named, while the other fields of the record go back, and the change
  // still counts as put back.
  c.push_back({"a field changed since the run is left and named",
               [](const Board& b) {
                 run_before(b, kRun);
                 b.patch_file(kUsers, 11 * 400 + 107, {77});
               },
               kUndoneRun +
                   "Putting back SUSAN HOLT, USERS record 10, level 100 -> 30 ..Complete!\n"
                   "Putting back 2LIVE CREW, USERS record 8, level 20 -> 10 ..Complete!\n"
                   "Putting back JOHN DOE, USERS record 12: the security level holds 77 now, left "
                   "as it is ..Complete!\n"
                   "Finished!, 3 change(s) put back, 0 left as they are.\n",
               0,
               [](Files& f) {
                 expect_put_back(f, {12, 8, 10});
                 f[kUsers][11 * 400 + 107] = 77;
               },
               "",
               {"--undo", kDatArg}});
  // The name in record 12 is another one now. No field of the record is touched, since old values
  // of JOHN DOE would land on a new user.
  c.push_back({"a record that holds another user now is left whole",
               [](const Board& b) {
                 run_before(b, kRun);
                 b.patch_file(kUsers, 11 * 400, padded("NEW CALLER"));
               },
               kUndoneRun +
                   "Putting back SUSAN HOLT, USERS record 10, level 100 -> 30 ..Complete!\n"
                   "Putting back 2LIVE CREW, USERS record 8, level 20 -> 10 ..Complete!\n"
                   "Leaving JOHN DOE, USERS record 12: USERS holds another user now.\n"
                   "Finished!, 2 change(s) put back, 1 left as they are.\n",
               0,
               [](Files& f) {
                 const Bytes users = f[kUsers];
                 expect_put_back(f, {8, 10});
                 std::copy_n(users.begin() + 11 * 400, 400, f[kUsers].begin() + 11 * 400);
               },
               "",
               {"--undo", kDatArg}});
  // Without the commit line the journal does not prove that the three changes reached the files,
  // so they are listed as journaled and not as applied.
  c.push_back({"a run cut short is listed so",
               [](const Board& b) {
                 run_before(b, kRun);
                 drop_lines(b, 2);  // its commit and end lines
               },
               "20261222-110512-4821  2026-12-22T11:05:12Z  0 change(s) applied, 3 more journaled, "
               "cut short\n",
               0,
               [](Files&) {},
               "",
               {"--history"}});
  // The files hold the changes even though the journal has no commit for them. The undo goes by
  // what the records hold, so it still puts all three back.
  c.push_back({"a run cut short is put back",
               [](const Board& b) {
                 run_before(b, kRun);
                 drop_lines(b, 2);
               },
               kAllPutBack,
               0,
               [](Files& f) {
                 expect_put_back(f, {12, 8, 10});
               },
               "",
               {"--undo", kDatArg}});
  // A crash after the user files were written, before the change was
  // marked: the re-run finds JOHN DOE at 30 already, and journals 30 -> 30.
  // One undo of the re-run puts him back to 10, and both runs count undone.
  auto crash_and_rerun = [](const Board& b) {
    b.changes({pending(30, "JOHN DOE")});
    run_before(b, kRun);
    // Dropping the commit and end lines makes the first run look cut short. Writing the list again
    // then clears the mark the run set, as if the crash had come before it.
    drop_lines(b, 2);
    b.changes({pending(30, "JOHN DOE")});
    run_before(b, kRun, 1);
  };
  c.push_back({"one --undo after a crash and its re-run puts back the run cut short",
               crash_and_rerun,
               "Undoing run 20261222-110612-4821 of 2026-12-22T11:06:12Z, 1 change(s).\n"
               "Putting back JOHN DOE, USERS record 12, level 30 -> 10 ..Complete!\n"
               "Finished!, 1 change(s) put back, 0 left as they are.\n",
               0,
               [](Files& f) { expect_put_back(f, {12}); },
               "",
               {"--undo", kDatArg}});
  // The undo names the second run alone, yet the first is marked undone too, because its journaled
  // value was put back along with the other's.
  Case after_undo{"after it, --history counts both runs undone",
                  [crash_and_rerun](const Board& b) {
                    crash_and_rerun(b);
                    run_before(b, {"--undo", kDatArg}, 2);
                  },
                  "20261222-110512-4821  2026-12-22T11:05:12Z  0 change(s) applied, 1 more "
                  "journaled, cut short, undone\n"
                  "20261222-110612-4821  2026-12-22T11:06:12Z  1 change(s) applied, ended, "
                  "undone\n"
                  "20261222-110712-4821  2026-12-22T11:07:12Z  undo of 20261222-110612-4821, 1 "
                  "change(s) put back, ended\n",
                  0, [](Files&) {}};
  after_undo.args = {"--history"};
  c.push_back(after_undo);
  c.push_back({"a torn last line does not count",
               [](const Board& b) {
                 run_before(b, kRun);
                 b.append(kJournal, text_bytes("2026-12-22T11:07:00Z\trun=2026"));
               },
               "20261222-110512-4821  2026-12-22T11:05:12Z  3 change(s) applied, ended\n"
               "Line 7 was cut short as it was written, by a crash, and does not count.\n",
               0,
               [](Files&) {},
               "",
               {"--history"}});
  // The undo adds its own lines to a file that ends in the middle of a line. Joined to the torn
  // piece its first line would be unreadable, and the check for a damaged journal in the test body
  // would miss the undo.
  c.push_back({"after a torn last line, the next run's lines start on a line of their own",
               [](const Board& b) {
                 run_before(b, kRun);
                 b.append(kJournal, text_bytes("2026-12-22T11:07:00Z\trun=2026"));
               },
               kAllPutBack,
               0,
               [](Files& f) {
                 expect_put_back(f, {12, 8, 10});
               },
               "",
               {"--undo", kDatArg}});
  c.push_back({"a line changed since spoils its run, which is not put back",
               [](const Board& b) {
                 run_before(b, kRun);
                 Bytes journal = read_file(b.at(kJournal));
                 const std::string text(journal.begin(), journal.end());
                 journal[text.find("level=30") + 6] = '9';
                 b.write(kJournal, journal);
               },
               "\nRun 20261222-110512-4821 in <journal> is spoilt at line 2 (it fails its "
               "checksum: it was changed since orvane wrote it); it is not put back, Exiting "
               "Orvane...\n",
               1,
               [](Files&) {},
               "",
               {"--undo", kDatArg}});
  // One bad line spoils only its own run: two runs, the first one's change
  // line changed since.
  auto two_runs = [](const Board& b) {
    // The second run sets JOHN DOE to 50 over the first one's 30, so the two runs share a record
    // and their results can be told apart.
    run_before(b, kRun);
    b.changes({done("JOHN DOE", 12), pending(50, "JOHN DOE")});
    run_before(b, kRun, 1);
  };
  auto flip_first = [two_runs](const Board& b) {
    two_runs(b);
    Bytes journal = read_file(b.at(kJournal));
    const std::string text(journal.begin(), journal.end());
    journal[text.find("level=30") + 6] = '9';
    b.write(kJournal, journal);
  };
  const std::string spoilt =
      ", spoilt at line 2 (it fails its checksum: it was changed since orvane wrote it)";
  c.push_back({"a flipped byte spoils only its run: --history",
               flip_first,
               "20261222-110512-4821  2026-12-22T11:05:12Z  3 change(s) applied, ended" + spoilt +
                   "\n20261222-110612-4821  2026-12-22T11:06:12Z  1 change(s) applied, ended\n",
               0,
               [](Files&) {},
               "",
               {"--history", kDatArg}});
  // The last run is sound, so it can be put back though an earlier line is not. Just the level
  // changes in the expectation: the first run had already set the flag and cleared the other
  // fields, so the second one found them so.
  c.push_back({"a flipped byte spoils only its run: the other is put back",
               flip_first,
               "Undoing run 20261222-110612-4821 of 2026-12-22T11:06:12Z, 1 change(s).\n"
               "Putting back JOHN DOE, USERS record 12, level 50 -> 30 ..Complete!\n"
               "Finished!, 1 change(s) put back, 0 left as they are.\n",
               0,
               [](Files& f) { f[kUsers][11 * 400 + 107] = 30; },
               "",
               {"--undo", kDatArg}});
  // An editor may have saved the journal with DOS line ends. The carriage return must not become
  // part of the last field or count in the checksum, or no line would pass.
  c.push_back({"CR LF line ends are read",
               [](const Board& b) {
                 run_before(b, kRun);
                 const Bytes journal = read_file(b.at(kJournal));
                 std::string text;
                 for (const std::uint8_t byte : journal)
                   text +=
                       byte == '\n' ? std::string("\r\n") : std::string(1, static_cast<char>(byte));
                 b.write(kJournal, text);
               },
               kAllPutBack,
               0,
               [](Files& f) {
                 expect_put_back(f, {12, 8, 10});
               },
               "",
               {"--undo", kDatArg}});
  c.push_back({"a line over the limit is one damaged line, not a damaged journal",
               [](const Board& b) {
                 run_before(b, kRun);
                 const Bytes journal = read_file(b.at(kJournal));
                 b.write(kJournal, std::string(journal.begin(), journal.end()) +
                                       std::string(70000, 'x') + "\n");
               },
               "20261222-110512-4821  2026-12-22T11:05:12Z  3 change(s) applied, ended\n"
               "Line 7 is damaged or of no run the journal holds, and does not count.\n",
               0,
               [](Files&) {},
               "",
               {"--history", kDatArg}});
  c.push_back(
      {"the runs of two processes interleaved are read by their run id",
       [two_runs](const Board& b) {
         two_runs(b);
         const Bytes journal = read_file(b.at(kJournal));
         // Sorts the lines by run and then deals them out in turn, so each run's own lines keep
         // their order while the two runs alternate. Reading by position instead of by run id
         // would give the second run's change to the first.
         std::vector<std::string> first, second;
         std::string line;
         for (const std::uint8_t byte : journal) {
           line += static_cast<char>(byte);
           if (byte != '\n') continue;
           (line.find("run=20261222-110512") != std::string::npos ? first : second).push_back(line);
           line.clear();
         }
         std::string mixed;
         for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
           if (i < first.size()) mixed += first[i];
           if (i < second.size()) mixed += second[i];
         }
         b.write(kJournal, mixed);
       },
       "20261222-110512-4821  2026-12-22T11:05:12Z  3 change(s) applied, ended\n"
       "20261222-110612-4821  2026-12-22T11:06:12Z  1 change(s) applied, ended\n",
       0,
       [](Files&) {},
       "",
       {"--history", kDatArg}});
  // Two lines anyone can append (an undo's start and end, no change line)
  // do not make a run count as undone.
  c.push_back({"an undo with no change line marks nothing undone",
               [](const Board& b) {
                 run_before(b, kRun);
                 // The start line claims to undo the run, and the end line says that nothing was
                 // put back. Both are encoded properly, so they pass as sound lines; what is
                 // missing is a change line.
                 JournalLine start{"2026-12-22T11:06:12Z", "20261222-110612-666", "start", {}};
                 start.fields = {{"kind", "undo"}, {"undoes", "20261222-110512-4821"}};
                 JournalLine end = start;
                 end.event = "end";
                 end.fields = {{"put_back", "0"}, {"left", "0"}};
                 const Bytes journal = read_file(b.at(kJournal));
                 b.write(kJournal, std::string(journal.begin(), journal.end()) +
                                       encode_journal_line(start) + encode_journal_line(end));
               },
               kAllPutBack,
               0,
               [](Files& f) {
                 expect_put_back(f, {12, 8, 10});
               },
               "",
               {"--undo", kDatArg}});
  // Another board's journal: --undo and --reapply refuse it alike.
  const auto foreign_journal = [](const Board& b) {
    // A well-formed journal whose start line names the user files of another board. Its offsets
    // would mean other people's records here, so the paths are compared before a change is looked
    // at.
    JournalLine start{"2026-12-22T10:00:00Z", "20261222-100000-77", "start", {}};
    start.fields = {
        {"kind", "run"}, {"users", "/srv/other/USERS"}, {"users_inf", "/srv/other/USERS.INF"}};
    JournalLine change = start;
    change.event = "change";
    change.fields = {{"name", "JOHN DOE"},
                     {"level", "30"},
                     {"users_record", "12"},
                     {"inf_record", "12"},
                     {"field", "USERS:4507:0a:1e"}};
    b.write(kJournal, encode_journal_line(start) + encode_journal_line(change));
  };
  // The same journal and the same answer for two options. --reapply gets the run's id, so it is
  // refused for its files and not for want of something to do.
  for (const auto& [label, mode] : {std::pair{"a foreign journal is refused", "--undo"},
                                    std::pair{"--reapply refuses a foreign journal as --undo does",
                                              "--reapply=20261222-100000-77"}}) {
    c.push_back({label,
                 foreign_journal,
                 "\nThe journal <journal> is another board's: run 20261222-100000-77 wrote "
                 "/srv/other/USERS and /srv/other/USERS.INF, PCBoard.DAT names "
                 "<root>/C/PCB/MAIN/USERS and <root>/C/PCB/MAIN/USERS.INF, Exiting Orvane...\n",
                 1,
                 [](Files&) {},
                 "",
                 {mode, kDatArg}});
  }
  // Beside BEL.USE any DOS program writes: an earlier version's journal
  // there, real lines and forged, steers nothing.
  const auto old_journal_with_forgery = [](const Board& b) {
    run_before(b, kRun);
    const Bytes real = read_file(b.at(kJournal));
    JournalLine start{"2026-12-22T12:00:00Z", "20261222-120000-99", "start", {}};
    start.fields = {{"kind", "run"},
                    {"users", b.root + "/C/PCB/MAIN/USERS"},
                    {"users_inf", b.root + "/C/PCB/MAIN/USERS.INF"}};
    JournalLine change = start, commit = start, end = start;
    change.event = "change";
    // The added run is later than the real one and claims that the level was 0 before. If it were
    // read, the plain --undo would pick it as the last run and write 0 where 10 belongs.
    change.fields = {{"name", "JOHN DOE"},
                     {"level", "30"},
                     {"users_record", "12"},
                     {"inf_record", "12"},
                     {"field", "USERS:4507:00:1e"}};
    commit.event = "commit";
    commit.fields = {{"changes", "1"}};
    end.event = "end";
    end.fields = {{"applied", "1"}, {"left_pending", "0"}};
    b.write("C/BELMARQ/ORVANE.LOG", std::string(real.begin(), real.end()) +
                                        encode_journal_line(start) + encode_journal_line(change) +
                                        encode_journal_line(commit) + encode_journal_line(end));
  };
  c.push_back({"a forged ORVANE.LOG beside BEL.USE steers no --undo",
               old_journal_with_forgery,
               kAllPutBack,
               0,
               [](Files& f) {
                 expect_put_back(f, {12, 8, 10});
               },
               "",
               {"--undo", kDatArg}});
  // Naming that file outright does not help either: the path leads to drive C:, so the command
  // ends with status 1 before it reads the journal.
  c.push_back({"--undo takes no journal from a drive",
               old_journal_with_forgery,
               "",
               1,
               [](Files&) {},
               "orvane: the journal ORVANE.LOG lies on drive C:, where DOS programs can rewrite "
               "it; give --journal=FILE outside the drives\n",
               {"--undo", "--journal=ORVANE.LOG", kDatArg}});
  // An earlier version's journal is named until the journal has its new place.
  const auto old_journal = [](const Board& b) {
    // Moves the journal to where an earlier version kept it, so nothing is left in the new place.
    run_before(b, kRun);
    b.write("C/BELMARQ/ORVANE.LOG", read_file(b.at(kJournal)));
    ::unlink(b.at(kJournal).c_str());
  };
  // The option is turned down for --undo but accepted here, since --history shows the lines and
  // writes nothing because of them.
  c.push_back({"--history --journal=ORVANE.LOG reads an earlier version's journal",
               old_journal,
               "20261222-110512-4821  2026-12-22T11:05:12Z  3 change(s) applied, ended\n",
               0,
               [](Files&) {},
               "",
               {"--history", "--journal=ORVANE.LOG"}});
  Case named_once{"an earlier version's ORVANE.LOG is named while the journal has no new place",
                  [=](const Board& b) {
                    old_journal(b);
                    b.changes({pending(30, "JOHN DOE")});
                  },
                  "No run is journaled in <journal>.\n",
                  0,
                  [](Files&) {},
                  "orvane: ORVANE.LOG here is the journal of earlier runs, where DOS programs "
                  "can rewrite it: it is no longer read or written; the journal is now "
                  "<journal> (--history --journal=ORVANE.LOG shows the old one)\n",
                  {"--history", kDatArg}};
  // An empty text demands that no journal exists after the run: --history must not make one just
  // because it looked for it.
  named_once.journal = "";
  c.push_back(named_once);
  c.push_back({"a run id the journal does not hold",
               [](const Board& b) { run_before(b, kRun); },
               "\nThe journal <journal> holds no run 20991231-000000-1, Exiting Orvane...\n",
               1,
               [](Files&) {},
               "",
               {"--undo=20991231-000000-1", kDatArg}});
  c.push_back({"--undo and --no-journal",
               [](const Board&) {},
               "",
               2,
               [](Files&) {},
               "orvane: --undo reads the journal: it cannot go with --no-journal\n",
               {"--undo", "--no-journal", kDatArg}});

  // Takes the first row of the table, the sample board, with the same console and the same files
  // expected. The one difference is that no journal may appear.
  Case unjournaled = cases().front();
  unjournaled.label = "--no-journal writes none";
  unjournaled.args = {"--no-journal", kDatArg};
  unjournaled.journal = "";
  c.push_back(unjournaled);
  Case elsewhere = cases().front();
  elsewhere.label = "--journal=FILE keeps it there";
  // The path is relative to Belmarq's directory. Two steps up from C/BELMARQ is the board's root,
  // just outside the drive, so the file is accepted there.
  elsewhere.args = {"--journal=../../RUNS.LOG", kDatArg};
  // One of the few rows to compare the journal as a whole; most check just that its lines are
  // sound and name each changed byte.
  elsewhere.journal = kSampleJournal;
  elsewhere.journal_file = "RUNS.LOG";
  c.push_back(elsewhere);
  // What an undo trusts cannot lie where DOS programs can write it.
  c.push_back({"a journal on a drive is refused before anything is written",
               [](const Board& b) { b.changes({pending(30, "JOHN DOE")}); },
               "",
               1,
               [](Files&) {},
               "orvane: the journal ../PCB/RUNS.LOG lies on drive C:, where DOS programs can "
               "rewrite it; give --journal=FILE outside the drives\n",
               {"--journal=../PCB/RUNS.LOG", kDatArg}});

  // A program that held JOHN DOE's record (the board's user editor) writes
  // back its copy, read before the run: level 10 again, the dirty flag clear.
  auto written_back = [](const Board& b) {
    run_before(b, kRun);
    write_back_as_before(b, 12);
  };
  // What a re-apply leaves in JOHN DOE's record: the flag, level 30 and the cleared fields. The
  // name is not patched, as the written-back copy already has it, and other bytes the writer moved
  // on stay as they are.
  auto reapplied = [](Files& f) {
    Bytes& users = f.at(kUsers);
    users[11 * 400 + 100] |= 1;
    patch(users, 11 * 400 + 107, {30});
    patch(users, 11 * 400 + 192, {0});
    patch(users, 11 * 400 + 398, {0, 0});
  };
  // The board's editor saves its copy of JOHN DOE's record, read before
  // the run: level 10 again, and his last conference (7, which the run
  // set to 0), the session fields as they were.
  auto stale_copy_at = [](const Board& b, std::int64_t clock) {
    run_before_at(b, kRun, clock);
    write_back_as_before(b, 12);
  };
  // The sysop demotes JOHN DOE in the board's editor after the run: his
  // record as it stands, level 10 again, the dirty flag set by the save.
  auto editor_demoted_at = [](const Board& b, std::int64_t clock) {
    run_before_at(b, kRun, clock);
    b.patch_file(kUsers, 11 * 400 + 107, {10});
  };
  // The command in the text names both the run and the record, in the form RUN:RECORD. Such a
  // level is written again by that command alone, so the message has to spell it out in full.
  const std::string kDemotedText =
      "USERS record 12 (JOHN DOE) is back at level 10 since run " + run_id_at(kAnHourAgo) +
      " set 30, not by a session of the board: the board's editor or the sysop put it back; "
      "--reapply=" +
      run_id_at(kAnHourAgo) + ":12 writes it again";
  const std::string kReapplied = "Reapplying 1 change(s) written back since their run.\n";
  // --check of the sample board after a run of its list, with
  // `users_line` under USERS: a finding (counted, with its advice) or a
  // note that is none.
  auto sample_check = [](const std::string& users_line, bool finding) {
    return "Name index C:\\PCB\\MAIN\\PCBNDX.A to .Z: 12 entries\n"
           "USERS C:\\PCB\\MAIN\\USERS: 12 records\n"
           "  " +
           users_line +
           "\n"
           "USERS.INF C:\\PCB\\MAIN\\USERS.INF: 12 records of 59 bytes\n"
           "BEL.USE: 2 pending, 5 done, 0 invalid\n"
           "  BEL.USE record 3: \"ZED NOBODY\" level 20: not found in PCBNDX.Z\n"
           "  BEL.USE record 7: \"KAREN WOODS\" level 110: refused: Level 110 is the sysop "
           "level or above (PCBoard.DAT line 8)\n"
           "Nodes C:\\PCB\\MAIN\\USERNET.XXX: 3 of 25 up\n"
           "  node 1: no caller\n"
           "  node 2: status D, \"MARY CHEN\"\n"
           "  node 3: status A, \"PETER FALK\"\n"
           "\n" +
           std::string(finding ? "3" : "2") +
           " finding(s).\n"
           "BEL.USE holds records no run can apply: check them in Belmarq.\n"
           "A change that gives or takes the sysop's rights waits: check it in Belmarq, and "
           "run with --allow-sysop-level to apply it.\n" +
           std::string(finding
                           ? "A change a session of the board wrote back (its caller was on, or "
                             "typed his password, while the run wrote it), or the board's editor "
                             "from a copy older than the run, is applied again by the next run "
                             "within a day of its run; one the board's editor or the sysop put "
                             "back, or a session wrote over, only by the orvane "
                             "--reapply=RUN:RECORD named with it, on the sysop's word.\n"
                           : "");
  };
  c.push_back({"--check finds a change written back since its run",
               [=](const Board& b) { editor_demoted_at(b, kAnHourAgo); },
               sample_check(kDemotedText, true),
               3,
               [](Files&) {},
               "",
               {"--check", kDatArg}});
  c.push_back({"--check names a stale copy of the board's editor",
               [=](const Board& b) { stale_copy_at(b, kAnHourAgo); },
               sample_check("USERS record 12 (JOHN DOE) is back at level 10 since run " +
                                run_id_at(kAnHourAgo) +
                                " set 30, its last conference back too, with no session of the "
                                "board since: the board's editor saved a copy it read before the "
                                "run. The next run writes it again.",
                            true),
               3,
               [](Files&) {},
               "",
               {"--check", kDatArg}});
  // A journal named on the command line is named in what settles it: a
  // run without it reads the board's own.
  c.push_back({"--check with a journal named tells the run that names it",
               [=](const Board& b) {
                 // The journal is moved to the board's root, and the standard place is left empty.
                 // The text then says which option the next run needs, since a run without it
                 // would not find these changes.
                 stale_copy_at(b, kAnHourAgo);
                 b.write("RUNS.LOG", read_file(b.at(kJournal)));
                 b.remove(kJournal);
               },
               sample_check("USERS record 12 (JOHN DOE) is back at level 10 since run " +
                                run_id_at(kAnHourAgo) +
                                " set 30, its last conference back too, with no session of the "
                                "board since: the board's editor saved a copy it read before the "
                                "run. The next run with --journal=../../RUNS.LOG writes it again.",
                            true),
               3,
               [](Files&) {},
               "",
               {"--check", "--journal=../../RUNS.LOG", kDatArg}});
  // Without a run id the command looks for changes that were written back in the way it can tell
  // from a stale copy, and announces their number first.
  c.push_back({"--reapply writes a change written back again",
               [=](const Board& b) { stale_copy_at(b, kAnHourAgo); },
               kReapplied + "Reapplying JOHN DOE, USERS record 12: level 10 -> 30 ..Complete!\n"
                            "Finished!, 1 change(s) reapplied, 0 left as they are.\n",
               0,
               reapplied,
               "",
               {"--reapply", kDatArg}});
  c.push_back({"-n --reapply tells",
               [=](const Board& b) { stale_copy_at(b, kAnHourAgo); },
               kReapplied + "Would reapply JOHN DOE, USERS record 12: level 10 -> 30.\n"
                            "Finished!, 1 change(s) would be reapplied, 0 left as they are.\n"
                            "Dry run: nothing was written.\n",
               0,
               [](Files&) {},
               "",
               {"-n", "--reapply", kDatArg}});
  // The node is set after the run and the write-back. The user's record could be written again by
  // his node at any moment, so the re-apply leaves it just as a run would.
  c.push_back({"--reapply leaves a caller on a node",
               [=](const Board& b) {
                 stale_copy_at(b, kAnHourAgo);
                 b.nodes({{4, true, 'A', "JOHN DOE"}});
               },
               kReapplied + "Leaving JOHN DOE, USERS record 12: user is online at node 4.\n"
                            "Finished!, 0 change(s) reapplied, 1 left as they are.\n",
               0,
               [](Files&) {},
               "",
               {"--reapply", kDatArg}});
  // With a run id each of that run's changes is looked at, in the order of the run. Two records
  // still hold what was written, so they are listed with nothing to do and counted apart from
  // those left.
  c.push_back({"--reapply=RUN writes that run's changes again",
               written_back,
               "Reapplying run 20261222-110512-4821 of 2026-12-22T11:05:12Z, 3 change(s).\n"
               "Reapplying JOHN DOE, USERS record 12: level 10 -> 30 ..Complete!\n"
               "Nothing to reapply for 2LIVE CREW, USERS record 8: it holds what the run wrote.\n"
               "Nothing to reapply for SUSAN HOLT, USERS record 10: it holds what the run "
               "wrote.\n"
               "Finished!, 1 change(s) reapplied, 0 left as they are, 2 with nothing to "
               "reapply.\n",
               0,
               reapplied,
               "",
               {"--reapply=20261222-110512-4821", kDatArg}});
  // The re-apply is journaled as a run of its own, so a plain --undo takes it back and the record
  // returns to the bytes the program had written back, except for the dirty flag.
  c.push_back({"--undo puts a reapply back",
               [=](const Board& b) {
                 written_back(b);
                 run_before(b, {"--reapply", kDatArg}, 1);
               },
               "Undoing run 20261222-110612-4821 of 2026-12-22T11:06:12Z, 1 change(s).\n"
               "Putting back JOHN DOE, USERS record 12, level 30 -> 10 ..Complete!\n"
               "Finished!, 1 change(s) put back, 0 left as they are.\n",
               0,
               [](Files& f) {
                 TempDir fresh;
                 sample::write_sample_board(fresh.path());
                 const Bytes was = read_file(fresh.path() + "/" + kUsers);
                 std::copy_n(was.begin() + 11 * 400, 400, f.at(kUsers).begin() + 11 * 400);
                 f.at(kUsers)[11 * 400 + 100] |= 1;  // the undo sets the dirty flag too
               },
               "",
               {"--undo", kDatArg}});
  // A run first applies again what a program wrote back over the changes of
  // the last day's runs.
  // JOHN DOE's node read his record when he typed his name, before the run,
  // and writes its copy back at his log-off: level 10 again, the dirty flag
  // as read, one more time on, the last time on moved on.
  auto written_back_at = [](const Board& b, std::int64_t clock) {
    run_before_at(b, kRun, clock);
    // Two bytes of evidence mark this as a session of the board: the count of times on at byte 108
    // is one higher, and the time at byte 93 is a new one. With them the old level is a side
    // effect of the log-off, not a decision.
    write_back_as_before(b, 12, [](Bytes& record) {
      record[108] += 1;
      patch(record, 93, text_bytes("23:59"));
    });
  };
  // What a later run of the sample list prints for the two changes the first run left. Rows put
  // their own expected lines between the banner and this.
  const std::string kRunLeft =
      "Changing ZED NOBODY ..." + kNotFound +
      "Changing KAREN WOODS .......\nLevel 110 is the sysop level or above (PCBoard.DAT line "
      "8), Continuing with next user.\n" +
      done(0, 2);
  // Cuts the summary off the end of kRunLeft and puts one there that also counts a change applied
  // again.
  const std::string kRunLeftOneAgain =
      kRunLeft.substr(0, kRunLeft.size() - done(0, 2).size()) + done(0, 2, 1);
  // Ends before the dots, so rows can go on with nine dots and "Complete!" or with one dot and a
  // reason.
  const std::string kReapplying =
      "Reapplying JOHN DOE (USERS record 12, written back by a session of the board since run " +
      run_id_at(kAnHourAgo) + ") ";
  // The re-apply comes before the changes of the list. The expected record keeps the session's new
  // time and count, as just the fields of the change are written again.
  c.push_back({"a run applies again what a session of the board wrote back",
               [=](const Board& b) { written_back_at(b, kAnHourAgo); },
               kBanner + kReapplying + ".........Complete!\n" + kRunLeftOneAgain, 0, reapplied,
               kSysopAdvice});
  // --history counts a run's re-applies apart, as the run's summary does.
  c.push_back({"--history counts what a run applied again apart",
               [=](const Board& b) {
                 written_back_at(b, kAnHourAgo);
                 // The second run is a minute later, so it has an id of its own. It applies none
                 // of the list's changes, and its single re-apply is counted under a name of its
                 // own.
                 run_before_at(b, kRun, kAnHourAgo + 60);
               },
               run_id_at(kAnHourAgo) + "  " + utc_text(kAnHourAgo) +
                   "  3 change(s) applied, ended\n" + run_id_at(kAnHourAgo + 60) + "  " +
                   utc_text(kAnHourAgo + 60) + "  0 change(s) applied, 1 applied again, ended\n",
               0,
               [](Files&) {},
               "",
               {"--history", kDatArg}});
  // What the sysop's editor wrote, or the sysop himself, stands: told once.
  c.push_back({"a run leaves what the board's editor wrote back",
               [=](const Board& b) { editor_demoted_at(b, kAnHourAgo); }, kBanner + kRunLeft, 0,
               [](Files&) {}, "orvane: " + kDemotedText + "\n" + kSysopAdvice});
  // The run in the setup has already told the sysop, so the second one prints no more than the
  // advice about the pending change.
  c.push_back({"a run tells what the board's editor wrote back once",
               [=](const Board& b) {
                 editor_demoted_at(b, kAnHourAgo);
                 run_before_at(b, kRun, kAnHourAgo + 60);
               },
               kBanner + kRunLeft, 0, [](Files&) {}, kSysopAdvice});
  // The sysop's demotion outlives the user's next call: his node writes
  // back the record it read, one more time on, and no run brings the
  // change back by itself.
  c.push_back({"a demotion by the board's editor outlives the user's next call",
               [=](const Board& b) {
                 editor_demoted_at(b, kAnHourAgo);
                 run_before_at(b, kRun, kAnHourAgo + 60);
                 // Reads the record as it is now, with level 10, and moves the count of times on
                 // up by one. Seen against the first run alone this looks like a session's
                 // write-back, yet the level must stay at 10.
                 const Bytes users = read_file(b.at(kUsers));
                 b.patch_file(kUsers, 11 * 400 + 108,
                              {static_cast<std::uint8_t>(users[11 * 400 + 108] + 1)});
               },
               kBanner + kRunLeft, 0, [](Files&) {}, kSysopAdvice});
  // A restored copy likewise, after two calls of its user.
  c.push_back({"a restored copy outlives two calls of its user",
               [=](const Board& b) {
                 run_before_at(b, kRun, kAnHourAgo);
                 // The restored copy has one call less than the run saw, and the two calls after
                 // it bring the count to one more. That equals the mark of a single session since
                 // the run, so the first run's values alone would be misleading; the run in
                 // between saw the restored copy.
                 write_back_as_before(b, 12, [](Bytes& record) { record[108] -= 1; });
                 run_before_at(b, kRun, kAnHourAgo + 60);
                 const Bytes users = read_file(b.at(kUsers));
                 b.patch_file(kUsers, 11 * 400 + 108,
                              {static_cast<std::uint8_t>(users[11 * 400 + 108] + 2)});
               },
               kBanner + kRunLeft, 0, [](Files&) {}, kSysopAdvice});
  // A stale copy the editor saved: its last conference back too.
  c.push_back({"a run applies again a stale copy of the board's editor",
               [=](const Board& b) { stale_copy_at(b, kAnHourAgo); },
               kBanner +
                   "Reapplying JOHN DOE (USERS record 12, written back by the board's editor from "
                   "a copy older than run " +
                   run_id_at(kAnHourAgo) + ") .........Complete!\n" + kRunLeftOneAgain,
               0, reapplied, kSysopAdvice});
  // A restored backup: the session fields from before the run's.
  auto restored_at = [](const Board& b, std::int64_t clock) {
    // A count of times on that went down cannot come from a call, so the record must be from an
    // older copy of the file. Restoring one is the sysop's decision, and the run leaves it.
    run_before_at(b, kRun, clock);
    write_back_as_before(b, 12, [](Bytes& record) { record[108] -= 1; });
  };
  c.push_back({"a run leaves a restored copy", [=](const Board& b) { restored_at(b, kAnHourAgo); },
               kBanner + kRunLeft, 0, [](Files&) {}, kSysopAdvice});
  // The restored copy is a note, not a finding. The status is 3 just the same because of the two
  // records in the list.
  c.push_back(
      {"--check names a restored copy, not as a finding",
       [=](const Board& b) { restored_at(b, kAnHourAgo); },
       sample_check(
           "USERS record 12 (JOHN DOE) holds a restored copy: its times on went back since run " +
               run_id_at(kAnHourAgo) + " set 30; nothing is written again",
           false),
       3,
       [](Files&) {},
       "",
       {"--check", kDatArg}});
  // A backup renamed into the place of USERS (as the board's system
  // manager's Undo does) is another file than the run wrote: a restored
  // copy, whatever a call of its user did since.
  auto renamed_backup_at = [](const Board& b, std::int64_t clock) {
    run_before_at(b, kRun, clock);
    TempDir fresh;
    sample::write_sample_board(fresh.path());
    // The count is moved up on purpose: going by the record alone, this would look like a
    // session's write-back. What gives it away is that USERS is another file on the host after the
    // rename.
    Bytes backup = read_file(fresh.path() + "/" + kUsers);
    ++backup[11 * 400 + 108];  // JOHN DOE called since
    b.write("C/PCB/MAIN/USERS.BAK", backup);
    ASSERT_EQ(::rename(b.at("C/PCB/MAIN/USERS.BAK").c_str(), b.at(kUsers).c_str()), 0);
  };
  c.push_back({"a run leaves a backup renamed into place",
               [=](const Board& b) { renamed_backup_at(b, kAnHourAgo); }, kBanner + kRunLeft, 0,
               [](Files&) {}, kSysopAdvice});
  // The whole file was exchanged, so all three changes of the run are named and not just the one
  // record that differs in its count.
  c.push_back(
      {"--check names a backup renamed into place a restored copy",
       [=](const Board& b) { renamed_backup_at(b, kAnHourAgo); },
       sample_check("USERS record 10 (SUSAN HOLT) holds a restored copy: USERS was restored "
                    "from a copy since run " +
                        run_id_at(kAnHourAgo) +
                        " set 100; nothing is written again\n"
                        "  USERS record 8 (2LIVE CREW) holds a restored copy: USERS was "
                        "restored from a copy since run " +
                        run_id_at(kAnHourAgo) +
                        " set 20; nothing is written again\n"
                        "  USERS record 12 (JOHN DOE) holds a restored copy: USERS was "
                        "restored from a copy since run " +
                        run_id_at(kAnHourAgo) + " set 30; nothing is written again",
                    false),
       3,
       [](Files&) {},
       "",
       {"--check", kDatArg}});
  // The sysop renamed the record a change by alias went to, and cleared the
  // alias; the board's session wrote the new user's record back since.
  auto alias_record_renamed = [](const Board& b) {
    manager_board(b, {{5, "COOLDUDE"}});
    b.changes({pending(15, "COOLDUDE")});
    run_before_at(b, kRun, kAnHourAgo);
    // The record goes back to its old level with one more call, which would normally be applied
    // again. The name is new, though, and with the alias cleared nothing in either file still says
    // COOLDUDE.
    write_back_as_before(b, 5, [](Bytes& record) {
      patch(record, 0, padded("EVIL GUY"));
      record[108] += 1;
    });
    b.patch_file(kUsersInf, kSampleInfFirst + 4 * kAliasRecordSize, padded("EVIL GUY"));
    b.patch_file(kUsersInf, kSampleInfFirst + 4 * kAliasRecordSize + 43, padded(""));
  };
  // Without a match for the alias the level 15 is not written to EVIL GUY. The list has no pending
  // record left either, so the run reports nothing to do.
  c.push_back({"a run leaves a change by alias whose record another user holds now",
               alias_record_renamed, kBanner + kNothing});
  c.push_back({"--undo leaves a change by alias whose record another user holds now",
               alias_record_renamed,
               "Undoing run " + run_id_at(kAnHourAgo) + " of " + utc_text(kAnHourAgo) +
                   ", 1 change(s).\n"
                   "Leaving COOLDUDE, USERS record 5: USERS holds another user now.\n"
                   "Finished!, 0 change(s) put back, 1 left as they are.\n",
               0,
               [](Files&) {},
               "",
               {"--undo", kDatArg}});
  // Run A set 45, which set the dirty flag; while JOHN DOE typed his password
  // run B set 20; at log-off his node wrote back its copy: 45, the flag as
  // read (set), one more time on.
  c.push_back({"a run applies again a session's write-back whatever its dirty flag",
               [](const Board& b) {
                 // Run A is ten minutes before run B. The copy is taken between the two and
                 // checked to have its flag set, since a clear flag would make this the simple
                 // case of another row.
                 b.changes({pending(45, "JOHN DOE")});
                 run_before_at(b, kRun, kAnHourAgo - 600);
                 const Bytes users = read_file(b.at(kUsers));
                 Bytes copy(users.begin() + 11 * 400, users.begin() + 12 * 400);
                 ASSERT_EQ(copy[100] & 1, 1);
                 b.changes({pending(20, "JOHN DOE")});
                 run_before_at(b, kRun, kAnHourAgo);
                 copy[108] += 1;
                 b.patch_file(kUsers, 11 * 400, copy);
               },
               kBanner +
                   "Reapplying JOHN DOE (USERS record 12, written back by a session of the board "
                   "since run " +
                   run_id_at(kAnHourAgo) + ") .........Complete!\n" + kNothingButOneAgain,
               0, [](Files& f) { f.at(kUsers)[11 * 400 + 107] = 20; }});
  // A session that read the record before the sysop's edit of it wrote its
  // level back over both: neither the change's nor the one before it.
  auto written_over_at = [](const Board& b, std::int64_t clock) {
    run_before_at(b, kRun, clock);
    write_back_as_before(b, 12, [](Bytes& record) {
      // 20 is neither the 30 the run set nor the 10 it found. Somebody chose that level between
      // the two, so a run cannot know whether it is meant to stand.
      record[107] = 20;
      record[108] += 1;
    });
  };
  c.push_back({"a run leaves a level a session wrote over",
               [=](const Board& b) { written_over_at(b, kAnHourAgo); }, kBanner + kRunLeft, 0,
               [](Files&) {}, kSysopAdvice});
  c.push_back(
      {"--check names a level a session wrote over",
       [=](const Board& b) { written_over_at(b, kAnHourAgo); },
       sample_check("USERS record 12 (JOHN DOE) was written over since run " +
                        run_id_at(kAnHourAgo) +
                        " set 30: it holds level 20, and a session of the board wrote it since; "
                        "--reapply=" +
                        run_id_at(kAnHourAgo) + ":12 writes it again",
                    true),
       3,
       [](Files&) {},
       "",
       {"--check", kDatArg}});
  // RUN:RECORD names a record the run changed, or nothing is written.
  for (const auto& [named, why] : std::vector<std::pair<std::string, std::string>>{
           {":5", "Run " + run_id_at(kAnHourAgo) + " in <journal> changed no USERS record 5"},
           {":x",
            "--reapply=" + run_id_at(kAnHourAgo) + ":x names no USERS record after its colon"},
           {":",
            "--reapply=" + run_id_at(kAnHourAgo) + ": names no USERS record after its colon"}}) {
    c.push_back({"--reapply=RUN" + named + " is refused",
                 [=](const Board& b) { written_over_at(b, kAnHourAgo); },
                 "\n" + why + ", Exiting Orvane...\n",
                 1,
                 [](Files&) {},
                 "",
                 {"--reapply=" + run_id_at(kAnHourAgo) + named, kDatArg}});
  }
  // The level may be the sysop's: written again only on his word, by the
  // command that names it alone.
  c.push_back({"--reapply leaves a level a session wrote over",
               [=](const Board& b) { written_over_at(b, kAnHourAgo); },
               "Reapplying 0 change(s) written back since their run.\n"
               "Finished!, 0 change(s) reapplied, 0 left as they are.\n",
               0,
               [](Files&) {},
               "",
               {"--reapply", kDatArg}});
  // The command names the run and the record, so it does what neither a run nor a plain --reapply
  // does here, and sets level 30 over the 20.
  c.push_back({"--reapply=RUN:RECORD writes a level a session wrote over again",
               [=](const Board& b) { written_over_at(b, kAnHourAgo); },
               "Reapplying run " + run_id_at(kAnHourAgo) + " of " + utc_text(kAnHourAgo) +
                   ", 1 change(s) of USERS record 12.\n"
                   "Reapplying JOHN DOE, USERS record 12: level 20 -> 30 ..Complete!\n"
                   "Finished!, 1 change(s) reapplied, 0 left as they are.\n",
               0,
               reapplied,
               "",
               {"--reapply=" + run_id_at(kAnHourAgo) + ":12", kDatArg}});
  // A run's re-apply and a demotion by the sysop look alike in the bytes:
  // --check says how to put the sysop's level back.
  c.push_back({"--check names a run's re-apply",
               [=](const Board& b) {
                 written_back_at(b, kAnHourAgo);
                 run_before_at(b, kRun, kAnHourAgo + 60);
               },
               sample_check("USERS record 12 (JOHN DOE) was set to 30 again by run " +
                                run_id_at(kAnHourAgo + 60) +
                                ": level 10 had been written back over it; if that level "
                                "was the sysop's, --undo=" +
                                run_id_at(kAnHourAgo + 60) + " puts it back",
                            false),
               3,
               [](Files&) {},
               "",
               {"--check", kDatArg}});
  // A name with a backslash that reads like an escape is journaled so that
  // it reads back as itself.
  const std::string kEscapeLike = "J\\x4fHNNY";
  auto backslash_named_run = [=](const Board& b) {
    b.patch_file(kUsers, 11 * 400, padded(kEscapeLike));
    b.patch_file(kUsersInf, kSampleInfFirst + 11 * kSampleInfRecordSize, padded(kEscapeLike));
    b.index('J', {{12, kEscapeLike}});
    b.changes({pending(30, kEscapeLike)});
    // The binary under test journals the name.
    const ProcessRun run =
        run_orvane(b.at(kBelmarqDir), {"ORVANE_DRIVE_C=" + b.root + "/C"}, {kDatArg});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  };
  auto backslash_named = [=](const Board& b) {
    const std::string name = kEscapeLike;
    backslash_named_run(b);
    // The sample's record has the name JOHN DOE, so the special name is put back on top of it.
    // Without that the record would seem to belong to another user and be left.
    write_back_as_before(b, 12, [&](Bytes& record) {
      patch(record, 0, padded(name));
      record[108] += 1;
    });
  };
  c.push_back({"a run applies again the write-back of a name that reads like an escape",
               backslash_named,
               kBanner +
                   "Reapplying J\\x4fHNNY (USERS record 12, written back by a session of the "
                   "board since run <run1>) .........Complete!\n" +
                   kNothingButOneAgain,
               0, reapplied});
  // The console shows the name with its single backslash, not in the journal's escaped form.
  c.push_back({"--undo names a name that reads like an escape as it is",
               backslash_named_run,
               "Undoing run <run1> of <run1-time>, 1 change(s).\n"
               "Putting back J\\x4fHNNY, USERS record 12, level 30 -> 10 ..Complete!\n"
               "Finished!, 1 change(s) put back, 0 left as they are.\n",
               0,
               [=](Files& f) {
                 TempDir fresh;
                 sample::write_sample_board(fresh.path());
                 const Bytes was = read_file(fresh.path() + "/" + kUsers);
                 std::copy_n(was.begin() + 11 * 400, 400, f.at(kUsers).begin() + 11 * 400);
                 // The sample's record is taken whole and then given the name from the setup,
                 // which was there before the run and is not part of what is put back.
                 patch(f.at(kUsers), 11 * 400, padded(kEscapeLike));
                 f.at(kUsers)[11 * 400 + 100] |= 1;  // the undo sets the dirty flag too
               },
               "",
               {"--undo", kDatArg}});
  // The guard of every write: the user is on under his alias.
  c.push_back({"a run's re-apply leaves a caller on under his alias",
               [=](const Board& b) {
                 alias_inf(b, {10, 25});
                 written_back_at(b, kAnHourAgo);
                 b.nodes({{4, true, 'A', "JD THE KID"}});
               },
               kBanner + kReapplying + ".\nUser is online at node 4, Continuing with next user.\n" +
                   kRunLeft,
               0, [](Files&) {}, kSysopAdvice});
  c.push_back({"--reapply leaves a caller on under his alias",
               [=](const Board& b) {
                 alias_inf(b, {10, 25});
                 stale_copy_at(b, kAnHourAgo);
                 b.nodes({{4, true, 'A', "JD THE KID"}});
               },
               kReapplied + "Leaving JOHN DOE, USERS record 12: user is online at node 4.\n"
                            "Finished!, 0 change(s) reapplied, 1 left as they are.\n",
               0,
               [](Files&) {},
               "",
               {"--reapply", kDatArg}});
  // A caller not yet named could be JOHN DOE, so the re-apply waits. The changes of the list are
  // gone through as usual afterwards, and the re-apply held back is not in the summary's count.
  c.push_back(
      {"a run's re-apply waits while a caller logs in",
       [=](const Board& b) {
         written_back_at(b, kAnHourAgo);
         b.write("C/PCB/MAIN/USERNET.XXX", sample::node_status_file(25, {{5, true, 'O', ""}}));
       },
       kBanner + kReapplying + ".\nA caller is logging in at node 5, Continuing with next user.\n" +
           kRunLeft,
       0, [](Files&) {}, kSysopAdvice});
  // --allow-sysop-level speaks for the list's changes of its run only: a
  // change across the line that a session wrote back waits for the sysop.
  c.push_back({"a run's re-apply never crosses the sysop's line",
               [=](const Board& b) {
                 // KAREN WOODS went to 110 with the option given, and her session then wrote the
                 // old level back. The second run has the option too, yet the re-apply is refused;
                 // the summary's one change left is ZED NOBODY's.
                 run_before_at(b, {"--allow-sysop-level", kDatArg}, kAnHourAgo);
                 write_back_as_before(b, 6, [](Bytes& karen) { karen[108] += 1; });
               },
               kBanner +
                   "Reapplying KAREN WOODS (USERS record 6, written back by a session of the board "
                   "since run " +
                   run_id_at(kAnHourAgo) +
                   ") .\nLevel 110 is the sysop level or above (PCBoard.DAT line 8), "
                   "Continuing with next user.\n"
                   "Changing ZED NOBODY ..." +
                   kNotFound + done(0, 1),
               0,
               [](Files&) {},
               "",
               {"--allow-sysop-level", kDatArg}});
  // The run is 25 hours old when the binary starts. An hour inside the limit and a day beyond it
  // leave room for the time the test itself takes.
  c.push_back({"a run leaves what was written back over a run older than a day",
               [=](const Board& b) { written_back_at(b, kAnHourAgo - 24 * 3600); },
               kBanner + kRunLeft, 0, [](Files&) {}, kSysopAdvice});
  // The undo is a minute after the run. JOHN DOE's level was back already, but the sysop has since
  // taken the whole run back, so there is nothing to set again.
  c.push_back({"a run leaves what was written back over a run undone since",
               [=](const Board& b) {
                 written_back_at(b, kAnHourAgo);
                 run_before_at(b, {"--undo", kDatArg}, kAnHourAgo + 60);
               },
               kBanner + kRunLeft, 0, [](Files&) {}, kSysopAdvice});
  // The option switches off just the first part of a run; the changes of the list are handled as
  // before.
  c.push_back({"--no-reapply leaves what was written back",
               [=](const Board& b) { written_back_at(b, kAnHourAgo); },
               kBanner + kRunLeft,
               0,
               [](Files&) {},
               kSysopAdvice,
               {"--no-reapply", kDatArg}});
  // The caller is known from PCBOARD.SYS this time. His node will write its copy at the log-off
  // once more, so a level set now would be lost again.
  c.push_back({"a run leaves what was written back while its caller is on",
               [=](const Board& b) {
                 written_back_at(b, kAnHourAgo);
                 b.write("C/PCB/PCBOARD.SYS", sample::caller_file(12, "JOHN DOE"));
               },
               kBanner + kReapplying + ".\nUser is online at node 1, Continuing with next user.\n" +
                   kRunLeft,
               0, [](Files&) {}, kSysopAdvice});
  // Two modes at once are a mistake in the command line: status 2, with nothing printed to
  // standard output and the earlier run left in place.
  c.push_back({"--check with --undo: two modes, nothing written",
               [](const Board& b) { run_before(b, kRun); },
               "",
               2,
               [](Files&) {},
               "orvane: --check and --undo cannot go together: give one of them\n",
               {"--check", "--undo", kDatArg}});
  // A change must be journaled before it is written, so without a usable journal the run ends
  // after seven dots with the user files unchanged. The kind of file is checked first: opening a
  // FIFO for reading could wait for ever.
  for (const auto& [what, kind] : {std::pair("directory", "directory"), std::pair("FIFO", "FIFO"),
                                   std::pair("symbolic link off the drives", "symbolic link")}) {
    const std::string reason = std::string("is a ") + kind;
    c.push_back({std::string("a ") + what + " in the journal's place",
                 [what = what](const Board& b) { journal_replaced(b, what); },
                 kBanner + "Changing JOHN DOE .......\nError opening <journal>: " + reason +
                     ", not a regular file, Exiting Orvane...\n",
                 1, [](Files&) {},
                 "orvane: the journal <journal> cannot be read; changes written back since their "
                 "run are not applied again\n"});
  }
  // A link would have the journal written where it leads: here, onto the drive.
  c.push_back({"a symbolic link in the journal's place",
               [](const Board& b) { journal_replaced(b, "symbolic link"); }, "", 1, [](Files&) {},
               "orvane: the journal <journal> lies on drive C:, where DOS programs can rewrite it; "
               "give --journal=FILE outside the drives\n"});
  // The same behind a thousand quiet runs of years before (some 300 KB of
  // journal): what is read of the journal's end tells what the whole does.
  const std::set<std::string> behind = {
      "--undo puts the last run back",
      "-n --undo tells and writes nothing",
      "--undo=RUN puts back the run named; a field a later run wrote is left",
      "undo of an undo applies the run again",
      "an undone run is not undone twice",
      "a run cut short is put back",
      "one --undo after a crash and its re-run puts back the run cut short",
      "a line changed since spoils its run, which is not put back",
      "--check finds a change written back since its run",
      "--reapply writes a change written back again",
      "--reapply=RUN writes that run's changes again",
      "--undo puts a reapply back",
      "a run applies again what a session of the board wrote back",
      "a run leaves what was written back over a run older than a day",
      "a run leaves what was written back over a run undone since"};
  // Collected apart and added at the end, since adding to `c` while the loop goes over it could
  // move its elements and leave the loop with dead references.
  std::vector<Case> years;
  for (const Case& k : c) {
    if (!behind.count(k.label)) continue;
    Case y = k;
    y.label += ", behind years of runs";
    // The row's own setup runs first and makes its journal; the old runs are then put in front.
    // The setup is copied into the lambda because `k` goes away with the loop.
    y.setup = [setup = k.setup](const Board& b) {
      setup(b);
      years_before(b, 1000);
    };
    y.journal = std::nullopt;
    for (std::size_t at = y.out.find("at line "); at != std::string::npos;
         at = y.out.find("at line ", at + 1)) {
      const std::size_t digits = y.out.find_first_not_of("0123456789", at + 8);
      const std::size_t line = std::stoul(y.out.substr(at + 8, digits - at - 8));
      y.out.replace(at + 8, digits - at - 8, std::to_string(line + 2000));
    }
    years.push_back(std::move(y));
  }
  EXPECT_EQ(years.size(), behind.size());
  for (Case& y : years)
    c.push_back(std::move(y));
  return c;
}

// Every row, each under a test name of its own made from its label, so that
// one row can be run alone and ctest runs them side by side.
std::vector<Case> all_cases() {
  std::vector<Case> all = cases();
  for (Case& c : check_cases())
    all.push_back(std::move(c));
  for (Case& c : journal_cases())
    all.push_back(std::move(c));
  std::set<std::string> taken;
  // googletest accepts just letters, digits and underscores in these names, and they must be
  // unique. The label is therefore turned into joined words with capitals: "the road of one
  // change" becomes TheRoadOfOneChange.
  for (Case& c : all) {
    std::string name;
    bool upper = true;
    for (char ch : c.label) {
      if (std::isalnum(static_cast<unsigned char>(ch))) {
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
        upper = false;
      } else {
        upper = true;
      }
    }
    std::string unique = name;
    for (int n = 2; !taken.insert(unique).second; ++n)
      unique = name + "_" + std::to_string(n);
    c.name = unique;
  }
  return all;
}

// googletest finds this function by the type of its argument and calls it to print a parameter, so
// a failure shows the label instead of the raw bytes of the structure.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

class EndToEndTest : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEndTest, RunsTheBinaryOnABoard) {
  const Case& c = GetParam();
  TempDir dir;
  sample::write_sample_board(dir.path());
  Board board{dir.path()};
  c.setup(board);
  // Taken after the setup, so the row describes just what the run changes. One copy is edited into
  // the expected state, and `before` stays as it was for the check of the journal.
  Files expected = snapshot(dir.path());
  const Files before = expected;
  c.expect(expected);

  // <journal> is the journal's host path, <root> the board's; <run1> and
  // <run1-time> the id and time of the journal's first run, by the binary
  // in the row's setup.
  const auto first_run = [&](const Board& on) {
    std::pair<std::string, std::string> run;  // id, time
    // A row may put a directory or a FIFO in the journal's place, and reading that would fail or
    // hang. Without a regular file both strings stay empty.
    if (const std::string path = on.at(c.journal_file); std::filesystem::is_regular_file(path)) {
      const Bytes raw = read_file(path);
      const std::string text(raw.begin(), raw.end());
      run.second = text.substr(0, text.find('\t'));
      const std::size_t at = text.find("\trun=") + 5;
      run.first = text.substr(at, text.find('\t', at) - at);
    }
    return run;
  };
  // Read before the binary runs, because a run on a board without a journal would write a first
  // line of its own.
  const auto [run1, run1_time] = first_run(board);
  std::vector<std::string> env;
  if (c.map_drive) env.push_back("ORVANE_DRIVE_C=" + dir.path() + "/C");
  ProcessRun outcome = run_orvane(board.at(kBelmarqDir), env, c.args);
  EXPECT_EQ(outcome.status, c.status) << c.label;
  const std::string& journal_file = c.journal_file;
  const auto placed = [&](std::string text) {
    // Each loop replaces one kind of mark until none is left. It ends because the text put in
    // holds no mark itself. The numbers are the lengths of the marks: 11, 6, 9 and 6.
    for (std::size_t at; (at = text.find("<run1-time>")) != std::string::npos;)
      text.replace(at, 11, run1_time);
    for (std::size_t at; (at = text.find("<run1>")) != std::string::npos;)
      text.replace(at, 6, run1);
    for (std::size_t at; (at = text.find("<journal>")) != std::string::npos;)
      text.replace(at, 9, on_disk(dir.path(), journal_file));
    for (std::size_t at; (at = text.find("<root>")) != std::string::npos;)
      text.replace(at, 6, dir.path());
    return text;
  };
  const std::string want_out = placed(c.out);
  EXPECT_EQ(outcome.out, want_out) << c.label;
  const std::string want_err = placed(c.err);
  EXPECT_EQ(c.err_is_prefix ? outcome.err.substr(0, want_err.size()) : outcome.err, want_err)
      << c.label;
  const Files after = snapshot(dir.path());
  const std::string journal_path = board.at(journal_file);
  const bool has_journal = after.count(journal_file) > 0;
  const std::string journal =
      has_journal ? normalized_journal(read_file(journal_path), dir.path()) : "";
  // A row that gives a journal is compared with the normalized text, and an empty one means that
  // there must be no file. Other rows get the general checks below.
  if (c.journal) {
    EXPECT_EQ(journal, *c.journal) << c.label;
  } else {
    // A sound journal stays sound; a damaged one is the case's own.
    const std::string was =
        before.count(journal_file) ? normalized_journal(before.at(journal_file), dir.path()) : "";
    // Some rows damage the journal themselves. The check for bad checksums and torn lines applies
    // just where the journal was sound before the run, so that such a row does not fail for its
    // own setup.
    if (was.find("<bad crc>") == std::string::npos && was.find("<torn>") == std::string::npos) {
      EXPECT_EQ(journal.find("<bad crc>"), std::string::npos) << c.label << ": " << journal;
      EXPECT_EQ(journal.find("<torn>"), std::string::npos) << c.label << ": " << journal;
    }
    // Looks for a byte of the board that differs between the two snapshots and is not named by the
    // journal. This holds for the rows without a journal text of their own, so a new kind of write
    // has to be journaled, or rows all over the table fail.
    EXPECT_EQ(unjournaled_byte(before, after, has_journal ? read_file(journal_path) : Bytes()), "")
        << c.label;
  }
  // The journal is left out on both sides, as its times and ids vary. Each other file has to match
  // in full, which includes files that should not have appeared or gone.
  EXPECT_EQ(
      difference(without_journal(after, journal_file), without_journal(expected, journal_file)), "")
      << c.label;
  // Restore write bits so that the directory can be removed.
  ::chmod(board.at(kChangeList).c_str(), 0644);
  ::chmod(board.at(kUsersInf).c_str(), 0644);

  // One change at a time, each its own batch, leaves the same console and
  // the same bytes as the batches of the binary.
  TempDir again;
  sample::write_sample_board(again.path());
  Board other{again.path()};
  c.setup(other);
  TestHost host = board_host(again.path());
  // board_host() comes with a fixed clock. Runs an hour old would lie outside its day, and the
  // second run would act differently from the binary.
  host.clock = std::time(nullptr);  // the binary's clock: a run looks back a day
  if (!c.map_drive) host.vars.erase("ORVANE_DRIVE_C");
  InProcessRun one_by_one = run_in_process(host, c.args, nullptr, {1, 0});
  EXPECT_EQ(one_by_one.status, outcome.status) << c.label << ", one by one";
  // The other board's paths read as this one's.
  const auto run1_there = first_run(other);
  const auto as_here = [&](std::string text) {
    for (const auto& [there, here] :
         {std::pair(run1_there.first, run1), std::pair(run1_there.second, run1_time)}) {
      // Both conditions keep the loop below from running for ever: an empty string is found at
      // once each time, and a text replaced by itself would be found again. The ids differ where a
      // row's setup runs the binary, which has the real time in its id.
      if (there.empty() || there == here) continue;
      for (std::size_t at; (at = text.find(there)) != std::string::npos;)
        text.replace(at, there.size(), here);
    }
    const std::string there = on_disk(again.path(), journal_file);
    for (std::size_t at; (at = text.find(there)) != std::string::npos;)
      text.replace(at, there.size(), journal_path);
    for (std::size_t at; (at = text.find(again.path())) != std::string::npos;)
      text.replace(at, again.path().size(), dir.path());
    return text;
  };
  // The console of the second run is compared with what the binary really printed, not with the
  // row's text. If both differ from the table, the earlier checks say so; if this one fails alone,
  // the size of the batches made the difference.
  EXPECT_EQ(as_here(one_by_one.out), outcome.out) << c.label << ", one by one";
  EXPECT_EQ(as_here(one_by_one.err), outcome.err) << c.label << ", one by one";
  // The comparison goes over the files of both boards, so a change lost or written twice at the
  // edge of a batch shows up here.
  EXPECT_EQ(difference(without_journal(snapshot(again.path()), journal_file),
                       without_journal(after, journal_file)),
            "")
      << c.label << ", one by one";
  ::chmod(other.at(kChangeList).c_str(), 0644);
  ::chmod(other.at(kUsersInf).c_str(), 0644);
}

// The name of a test ends in the row's name, as in
// Rows/EndToEndTest.RunsTheBinaryOnABoard/TheRoadOfOneChange, so a filter such as
// *TheRoadOfOneChange runs that row alone.
INSTANTIATE_TEST_SUITE_P(Rows, EndToEndTest, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace orvane::test
