// One day of a board without the network under a five-minute timer: three
// callers, one of them typing his password while a run applies his change,
// the sysop demoting a user in the board's editor and restoring a backup.
// The board's own programs are played by their writes, as they were seen:
// a node reads a caller's record when his name is typed and writes its copy
// back whole at log-off, one more time on; the editor writes its copy and
// leaves the session fields; a backup comes back as it was.
#include <sys/stat.h>

#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "board/bytes.h"
#include "journal/journal.h"
#include "messages.h"
#include "test_support.h"

namespace orvane::test {
namespace {

const std::string kDat = "C:\\PCB\\PCBoard.DAT";
const char* const kCallerFile = "C/PCB/PCBOARD.SYS";
constexpr std::size_t kRecord = 400;

class BoardDay {
 public:
  BoardDay() {
    sample::write_sample_board(dir_.path());
    // No node status file is kept without the network: no node is up.
    sample::write_file(at("C/PCB/MAIN/USERNET.XXX"), sample::node_status_file(25, {}));
    sample::write_file(at(kChangeList), sample::change_list_header());
    idle(0);
  }

  std::string at(const std::string& rel) const { return dir_.path() + "/" + rel; }
  const std::string& root() const { return dir_.path(); }

  // Seconds of the day's clock at HH:MM.
  static std::int64_t clock_at(int hour, int minute) {
    const std::int64_t midnight = TestHost().clock / 86400 * 86400;
    return midnight + hour * 3600 + minute * 60;
  }

  // A run of the timer (-q) or of the sysop's `args`, at HH:MM.
  InProcessRun run(int hour, int minute, std::vector<std::string> args = {"-q", kDat}) {
    TestHost host = board_host(root());
    host.clock = clock_at(hour, minute);
    InProcessRun r = run_in_process(host, args);
    std::cout << "[ day ] " << (hour < 10 ? "0" : "") << hour << ":" << (minute < 10 ? "0" : "")
              << minute << " orvane";
    for (const std::string& a : args)
      std::cout << " " << a;
    std::cout << " -> " << r.status << "\n" << r.out << r.err;
    return r;
  }

  // Belmarq queues a change.
  void queue(std::uint8_t level, const std::string& name) {
    Bytes list = read_file(at(kChangeList));
    const Bytes record = sample::change_record(0, level, name, 0);
    list.insert(list.end(), record.begin(), record.end());
    sample::write_file(at(kChangeList), list);
  }

  Bytes record(std::uint16_t number) const {
    const Bytes users = read_file(at(kUsers));
    return Bytes(users.begin() + (number - 1) * kRecord, users.begin() + number * kRecord);
  }
  void write_record(std::uint16_t number, const Bytes& bytes) const {
    Bytes users = read_file(at(kUsers));
    std::copy(bytes.begin(), bytes.end(), users.begin() + (number - 1) * kRecord);
    sample::write_file(at(kUsers), users);
  }

  // The caller types his name: the node reads his record. Without the
  // network nothing is written until he is in.
  Bytes name_typed(std::uint16_t number) const { return record(number); }
  void in(std::uint16_t number, const std::string& name) const {
    sample::write_file(at(kCallerFile), sample::caller_file(number, name));
  }
  // At log-off the node writes its copy back, one more time on, the last
  // time on moved on, and blanks PCBOARD.SYS but its node byte.
  void log_off(std::uint16_t number, Bytes copy, const char* time_on) {
    put_u16(copy, 108, static_cast<std::uint16_t>(get_u16(copy, 108) + 1));
    std::copy_n(time_on, 5, copy.begin() + 93);
    write_record(number, copy);
    idle(number);
  }
  void idle(std::uint16_t last) const {
    sample::write_file(at(kCallerFile), sample::caller_file(0, "", 0x00, last));
  }

  std::string run_id(int hour, int minute) const { return run_id_at(clock_at(hour, minute)); }

 private:
  TempDir dir_;
};

constexpr std::uint16_t kJohn = 12, kSusan = 10, kCrew = 8;
const std::string kWrittenBackAdvice =
    "A change a session of the board wrote back (its caller was on, or typed his password, while "
    "the run wrote it), or the board's editor from a copy older than the run, is applied again "
    "by the next run within a day of its run; one the board's editor or the sysop put back, or a "
    "session wrote over, only by the orvane --reapply=RUN:RECORD named with it, on the sysop's "
    "word.\n";
constexpr std::size_t kLevel = 107;

// A quiet run that tells nothing new writes nothing: what it told stays in
// the file the run before it wrote, not written and synced anew every five
// minutes.
TEST(BoardDayTest, AQuietRunWithNothingNewWritesNothing) {
  BoardDay day;
  day.in(kJohn, "JOHN DOE");
  day.queue(30, "JOHN DOE");
  EXPECT_NE(day.run(8, 5).out, "");
  std::string told;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(day.root())) {
    if (entry.path().extension() == ".told") told = entry.path();
  }
  ASSERT_NE(told, "");
  const Bytes was = read_file(told);
  struct stat before;
  ASSERT_EQ(::stat(told.c_str(), &before), 0);
  EXPECT_EQ(day.run(8, 10).out, "");
  struct stat after;
  ASSERT_EQ(::stat(told.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file is not replaced";
  EXPECT_EQ(read_file(told), was);
}

TEST(BoardDayTest, ADayOfABoardWithoutTheNetworkUnderAFiveMinuteTimer) {
  BoardDay day;
  const Bytes susan_at_dawn = day.record(kSusan);
  const Bytes backup_users = read_file(day.at(kUsers));
  const Bytes backup_inf = read_file(day.at(kUsersInf));
  EXPECT_EQ(day.run(8, 0).out, "");

  // JOHN DOE is on when Belmarq queues his change: it waits for him.
  const Bytes john_copy = day.name_typed(kJohn);
  day.in(kJohn, "JOHN DOE");
  day.queue(30, "JOHN DOE");
  const InProcessRun waits = day.run(8, 5);
  EXPECT_EQ(waits.out,
            "Changing JOHN DOE .......\nUser is online at node 1, Continuing with next user.\n"
            "\nFinished!, All Files Corrected.\n\n"
            "0 change(s) applied, 1 left pending for the next run.\n");
  EXPECT_EQ(waits.err,
            "orvane: a change waits for its caller to leave node 1; that node's PCBOARD.SYS names "
            "the caller until the log-off\n");
  EXPECT_EQ(day.run(8, 10).out, "") << "told once";
  day.log_off(kJohn, john_copy, "08:20");
  EXPECT_EQ(day.run(8, 25).out,
            "Changing JOHN DOE .........Complete!\n"
            "\nFinished!, All Files Corrected.\n\n1 change(s) applied.\n");
  EXPECT_EQ(day.record(kJohn)[kLevel], 30);

  // SUSAN HOLT types her password while a run applies her change: nothing
  // on the board shows her yet. Her node's copy comes back at log-off, and
  // the next run applies the change again.
  day.queue(40, "SUSAN HOLT");
  const Bytes susan_copy = day.name_typed(kSusan);
  EXPECT_EQ(day.run(9, 5).out,
            "Changing SUSAN HOLT .........Complete!\n"
            "\nFinished!, All Files Corrected.\n\n1 change(s) applied.\n");
  day.in(kSusan, "SUSAN HOLT");
  EXPECT_EQ(day.run(9, 10).out, "");
  day.log_off(kSusan, susan_copy, "09:30");
  EXPECT_EQ(day.record(kSusan)[kLevel], susan_at_dawn[kLevel]);
  EXPECT_EQ(day.run(9, 35).out,
            "Reapplying SUSAN HOLT (USERS record 10, written back by a session of the board since "
            "run " +
                day.run_id(9, 5) + ") .........Complete!\n0 change(s) applied, 1 applied again.\n");
  EXPECT_EQ(day.record(kSusan)[kLevel], 40);
  EXPECT_EQ(day.run(9, 40).out, "") << "a re-apply stands";

  // 2LIVE CREW calls with nothing queued, then again while his change is.
  const Bytes crew_copy = day.name_typed(kCrew);
  day.in(kCrew, "2LIVE CREW");
  day.queue(25, "2LIVE CREW");
  EXPECT_EQ(day.run(10, 5).out,
            "Changing 2LIVE CREW .......\nUser is online at node 1, Continuing with next user.\n"
            "\nFinished!, All Files Corrected.\n\n"
            "0 change(s) applied, 1 left pending for the next run.\n");
  day.log_off(kCrew, crew_copy, "10:12");
  EXPECT_EQ(day.run(10, 15).out,
            "Changing 2LIVE CREW .........Complete!\n"
            "\nFinished!, All Files Corrected.\n\n1 change(s) applied.\n");

  // The sysop demotes JOHN DOE in the board's editor: it stands, and the
  // next run tells him once, under -q too, what writes it again.
  Bytes demoted = day.record(kJohn);
  demoted[kLevel] = 10;
  demoted[100] |= 1;
  day.write_record(kJohn, demoted);
  const std::string kDemoted =
      "USERS record 12 (JOHN DOE) is back at level 10 since run " + day.run_id(8, 25) +
      " set 30, not by a session of the board: the board's editor or the sysop put it back; "
      "--reapply=" +
      day.run_id(8, 25) + ":12 writes it again";
  const InProcessRun judged = day.run(12, 5);
  EXPECT_EQ(judged.out, "");
  EXPECT_EQ(judged.err, "orvane: " + kDemoted + "\n");
  const InProcessRun after_judged = day.run(12, 10);
  EXPECT_EQ(after_judged.out, "");
  EXPECT_EQ(after_judged.err, "") << "told once";
  EXPECT_EQ(day.record(kJohn), demoted);
  const std::string kHead =
      "Name index C:\\PCB\\MAIN\\PCBNDX.A to .Z: 12 entries\n"
      "USERS C:\\PCB\\MAIN\\USERS: 12 records\n";
  const std::string kTail =
      "USERS.INF C:\\PCB\\MAIN\\USERS.INF: 12 records of 59 bytes\n"
      "BEL.USE: 0 pending, 3 done, 0 invalid\n"
      "Nodes C:\\PCB\\MAIN\\USERNET.XXX: 0 of 25 up\n";
  // The demotion is named until a day of runs has passed; so is the
  // re-apply, which the bytes cannot tell from the sysop's own demotion.
  const InProcessRun check = day.run(12, 12, {"--check", kDat});
  EXPECT_EQ(check.status, 3);
  EXPECT_EQ(check.out, kHead + "  " + kDemoted +
                           "\n"
                           "  USERS record 10 (SUSAN HOLT) was set to 40 again by run " +
                           day.run_id(9, 35) + ": level " + std::to_string(susan_at_dawn[kLevel]) +
                           " had been written back over it; if that level was the sysop's, "
                           "--undo=" +
                           day.run_id(9, 35) + " puts it back\n" + kTail + "\n1 finding(s).\n" +
                           kWrittenBackAdvice);

  // JOHN DOE calls after the demotion: his node writes back the record it
  // read, level 10, one more time on. The sysop's word outlives the call.
  const Bytes john_again = day.name_typed(kJohn);
  day.in(kJohn, "JOHN DOE");
  day.log_off(kJohn, john_again, "12:30");
  const Bytes called = day.record(kJohn);
  const InProcessRun after_call = day.run(12, 35);
  EXPECT_EQ(after_call.out, "");
  EXPECT_EQ(after_call.err, "");
  EXPECT_EQ(day.record(kJohn), called) << "not reapplied over the sysop's demotion";
  const InProcessRun kept = day.run(12, 37, {"--check", kDat});
  EXPECT_EQ(
      kept.out,
      kHead + "  USERS record 12 (JOHN DOE) is back at level 10 since run " + day.run_id(8, 25) +
          " set 30: the board's editor or the sysop put it back, as run " + day.run_id(12, 5) +
          " found, and a session of the board wrote it since; --reapply=" + day.run_id(8, 25) +
          ":12 writes it again\n"
          "  USERS record 10 (SUSAN HOLT) was set to 40 again by run " +
          day.run_id(9, 35) + ": level " + std::to_string(susan_at_dawn[kLevel]) +
          " had been written back over it; if that level was the sysop's, --undo=" +
          day.run_id(9, 35) + " puts it back\n" + kTail + "\n1 finding(s).\n" + kWrittenBackAdvice);
  // On his word, that change alone is written again.
  const InProcessRun word = day.run(12, 40, {"--reapply=" + day.run_id(8, 25) + ":12", kDat});
  EXPECT_EQ(word.out, "Reapplying run " + day.run_id(8, 25) + " of " +
                          utc_text(BoardDay::clock_at(8, 25)) +
                          ", 1 change(s) of USERS record 12.\n"
                          "Reapplying JOHN DOE, USERS record 12: level 10 -> 30 ..Complete!\n"
                          "Finished!, 1 change(s) reapplied, 0 left as they are.\n");
  EXPECT_EQ(day.record(kJohn)[kLevel], 30);
  // He demotes him again, and the board's editor saves it.
  demoted = day.record(kJohn);
  demoted[kLevel] = 10;
  day.write_record(kJohn, demoted);
  EXPECT_EQ(day.run(12, 45).out, "");

  // The sysop restores the backup of dawn: nothing of the day is written
  // again, not even after two calls of a user.
  sample::write_file(day.at(kUsers), backup_users);
  sample::write_file(day.at(kUsersInf), backup_inf);
  for (int minute : {5, 10})
    EXPECT_EQ(day.run(15, minute).out, "");
  EXPECT_EQ(read_file(day.at(kUsers)), backup_users);
  EXPECT_EQ(read_file(day.at(kUsersInf)), backup_inf);
  Bytes restored_users;
  for (const char* time_on : {"15:20", "15:40"}) {
    const Bytes copy = day.name_typed(kSusan);
    day.in(kSusan, "SUSAN HOLT");
    day.log_off(kSusan, copy, time_on);
  }
  restored_users = read_file(day.at(kUsers));
  EXPECT_EQ(day.run(15, 45).out, "");
  EXPECT_EQ(read_file(day.at(kUsers)), restored_users) << "a restore stays the sysop's";
  sample::write_file(day.at(kUsers), backup_users);
  const InProcessRun restored = day.run(15, 12, {"--check", kDat});
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(restored.out,
            kHead +
                "  USERS record 12 (JOHN DOE) holds a restored copy: its times on went back since "
                "run " +
                day.run_id(12, 40) +
                " set 30; nothing is written again\n"
                "  USERS record 8 (2LIVE CREW) holds a restored copy: its times on went back since "
                "run " +
                day.run_id(10, 15) +
                " set 25; nothing is written again\n"
                "  USERS record 10 (SUSAN HOLT) holds a restored copy: its times on went back "
                "since run " +
                day.run_id(9, 35) + " set 40; nothing is written again\n" + kTail +
                "\nNothing is wrong.\n");
}

}  // namespace
}  // namespace orvane::test
