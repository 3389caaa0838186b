// The real binary on a host that works against it: closed or failing
// console streams, special files where board files belong, hostile bytes in
// names, and a command line that says more than it means.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <iconv.h>

#include <functional>

#include <gtest/gtest.h>

#include "host/console_text.h"
#include "messages.h"
#include "test_support.h"
#include "three_changes.h"

namespace orvane::test {
namespace {

// Starts the orvane binary on sample boards in temporary directories and judges it from outside:
// exit status, both output streams and the files left behind. A typical test writes a board,
// spoils one thing about it or its surroundings, runs the program and compares snapshots taken
// before and after, or against a reference run of an identical board. Where the outcome should
// match a normal run, the same setup function writes both boards, so a difference can come only
// from the spoiled part. The shown_text function is also checked directly, byte by byte.
const std::vector<std::string> kArgs = {"C:\\PCB\\PCBoard.DAT"};

// Maps C: to the board's own directory, so the DOS paths in the board's files lead into this
// temporary root.
std::vector<std::string> board_env(const std::string& root) {
  return {"ORVANE_DRIVE_C=" + root + "/C"};
}

// The sample board with `count` pending changes, hits and misses in turn,
// enough console text for several 512-byte output blocks.
void write_busy_board(const std::string& root, int count) {
  sample::write_sample_board(root);
  Bytes list = sample::change_list_header();
  for (int i = 0; i < count; ++i) {
    // The level runs from 20 to 69 and starts again, so repeated changes of one user differ: JOHN
    // DOE gets 20 from record 0 and 23 from record 3.
    Bytes r = sample::change_record(0, static_cast<std::uint8_t>(20 + i % 50),
                                    i % 3 == 1 ? "NED NOBODY"
                                    : i % 3    ? "SUSAN HOLT"
                                               : "JOHN DOE",
                                    0);
    list.insert(list.end(), r.begin(), r.end());
  }
  // Replaces the change list that the sample board came with.
  sample::write_file(root + "/" + kChangeList, list);
}

// The text with the board's temporary root spelled <root>.
std::string rooted(std::string text, const std::string& root) {
  // Goes on until no copy is left. The root must not be empty, since an empty text is found at
  // once every time and the loop would not end.
  for (std::size_t at; (at = text.find(root)) != std::string::npos;)
    text.replace(at, root.size(), "<root>");
  return text;
}

// What a run said and what it left on disk, kept together so that another run can be held against
// both.
struct Reference {
  ProcessRun outcome;
  Files files;
};

// A normal run of the board that `setup` writes, with `args`.
Reference reference_run(const std::function<void(const std::string&)>& setup,
                        const std::vector<std::string>& args) {
  TempDir dir;
  setup(dir.path());
  ProcessRun outcome = run_orvane(dir.path() + "/" + kBelmarqDir, board_env(dir.path()), args);
  // Each board has a root of its own, so messages naming host paths can be compared only after
  // this. Standard output is left as it is, and comparing it relies on no host path appearing
  // there.
  outcome.err = rooted(outcome.err, dir.path());
  return {outcome, snapshot(dir.path())};
}

TEST(ClosedStreamsTest, NoBoardFileBecomesTheConsole) {
  auto busy = [](const std::string& root) { write_busy_board(root, 120); };
  // A clash between two index names that only standard error tells of.
  auto clash = [](const std::string& root) {
    // The extra change goes last, so the run has written plenty of output before it meets the
    // clash.
    write_busy_board(root, 120);
    Bytes list = read_file(root + "/" + kChangeList);
    Bytes last = sample::change_record(0, 20, "ZED NOBODY", 0);
    list.insert(list.end(), last.begin(), last.end());
    sample::write_file(root + "/" + kChangeList, list);
    // With this file made and PCBNDX.Z renamed to PCBNDX.z, two entries match PCBNDX.Z ignoring
    // case and neither matches exactly. Had the original name stayed, it would win as the exact
    // one and there would be no clash.
    sample::write_file(root + "/C/PCB/MAIN/pcbndx.z", Bytes{});
    ::rename((root + "/C/PCB/MAIN/PCBNDX.Z").c_str(), (root + "/C/PCB/MAIN/PCBNDX.z").c_str());
  };
  struct {
    std::string label;
    std::function<void(const std::string&)> setup;
    std::vector<std::string> args;
    int status;
  } boards[] = {
      {"a real run", busy, kArgs, 0},
      {"a dry run", busy, {"-n", "C:\\PCB\\PCBoard.DAT"}, 0},
      {"a run that ends at a case clash", clash, kArgs, 1},
  };
  // "-" closes a stream and "" leaves it as it was. A new file gets the lowest free descriptor, so
  // with 1 closed a board file could become descriptor 1 and receive the console text.
  const Streams closings[] = {{"-", "", ""}, {"", "-", ""}, {"", "", "-"}, {"-", "-", "-"}};
  for (const auto& b : boards) {
    const Reference normal = reference_run(b.setup, b.args);
    ASSERT_EQ(normal.outcome.status, b.status) << b.label << normal.outcome.out;
    // More than 1536 bytes of text, so that output is written several times while board files are
    // open, not just once at the end.
    ASSERT_GT(normal.outcome.out.size(), 3 * 512u) << b.label;
    for (const Streams& streams : closings) {
      const std::string label = b.label + " with " + (streams[0] == "-" ? "0 " : "") +
                                (streams[1] == "-" ? "1 " : "") + (streams[2] == "-" ? "2 " : "") +
                                "closed";
      TempDir dir;
      b.setup(dir.path());
      ProcessRun run =
          run_orvane_on(streams, dir.path() + "/" + kBelmarqDir, board_env(dir.path()), b.args);
      EXPECT_EQ(run.status, b.status) << label;
      // Console text written into a board file, or a change skipped because of the closed stream,
      // would show up here.
      EXPECT_EQ(difference(snapshot(dir.path()), normal.files), "") << label;
      // A closed stream yields nothing to compare.
      if (streams[1] != "-") {
        EXPECT_EQ(run.out, normal.outcome.out) << label;
      }
      if (streams[2] != "-") {
        EXPECT_EQ(rooted(run.err, dir.path()), normal.outcome.err) << label;
      }
    }
  }
}

TEST(ConsoleErrorsTest, AFailedConsoleWriteStopsTheRunAtTheNextChangeWithNothingHalfWritten) {
  // More changes than one batch holds, so that there is a next batch to leave.
  auto busy = [](const std::string& root) { write_busy_board(root, 9000); };
  // The same 9000 changes carried out undisturbed: the state that a stopped run and the run after
  // it must reach together.
  const Reference normal = reference_run(busy, kArgs);
  ASSERT_EQ(normal.outcome.status, 0);
  struct {
    std::string label;
    // Writing to /dev/full fails for want of space, and "|" stands for a pipe without a reader.
    std::string out;
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {"a full disk", "/dev/full", kArgs, "No space left on device"},
      {"a pipe nobody reads", "|", kArgs, "Broken pipe"},
      {"a dry run on a full disk",
       "/dev/full",
       {"--dry-run", "C:\\PCB\\PCBoard.DAT"},
       "No space left on device"},
      {"--help on a full disk", "/dev/full", {"--help"}, "No space left on device"},
      {"--version on a full disk", "/dev/full", {"--version"}, "No space left on device"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    busy(dir.path());
    const Files before = snapshot(dir.path());
    ProcessRun run = run_orvane_on({"", c.out, ""}, dir.path() + "/" + kBelmarqDir,
                                   board_env(dir.path()), c.args);
    // Also rules out a death by SIGPIPE in the pipe case: the program has to see the failed write
    // and exit by itself.
    EXPECT_EQ(run.status, 1) << c.label;
    EXPECT_EQ(run.err, "orvane: write error on standard output: " + c.reason + "\n") << c.label;
    // Only the two rows with plain kArgs change the board. The dry run, --help and --version must
    // leave it exactly as it was.
    const bool real_run = c.args == kArgs;
    if (!real_run) {
      EXPECT_EQ(difference(snapshot(dir.path()), before), "") << c.label;
      continue;
    }
    // It stopped at the first change after the failed write, with changes
    // left, each one done in full or not at all: the next run ends as one
    // normal run would have.
    EXPECT_TRUE(without_journal(snapshot(dir.path())) != without_journal(normal.files))
        << c.label << ": it went on after the failed write";
    // Its output goes to /dev/null, where writes succeed, so this run can take up the changes left
    // pending.
    const ProcessRun next = run_orvane_on({"", "/dev/null", ""}, dir.path() + "/" + kBelmarqDir,
                                          board_env(dir.path()), c.args);
    EXPECT_EQ(next.status, 0) << c.label;
    // The journal is left out because two runs record themselves differently from one, even when
    // the board ends up the same.
    EXPECT_EQ(difference(without_journal(snapshot(dir.path())), without_journal(normal.files)), "")
        << c.label;
  }
}

TEST(SpecialFilesTest, OnlyRegularFilesAreBoardFiles) {
  const std::string& kDatFailure = kDatFailureText;
  const std::string& kBanner = kBannerText;
  const std::string kListFailure =
      "Error in opening the BEL.USE file.\nEnsure Orvane is running from the \n"
      "default Belmarq Directory.\n";
  enum Kind { kFifo, kDevZero, kDirectory, kSocket };
  struct {
    std::string rel;
    std::string dos;
    Kind kind;
    // The dots tell how far the change got: one when the index fails, three for USERS and five for
    // USERS.INF.
    std::string out;
  } cases[] = {
      {kChangeList, "BEL.USE", kFifo, kBanner + kListFailure},
      {kChangeList, "BEL.USE", kDevZero, kBanner + kListFailure},
      {kChangeList, "BEL.USE", kDirectory, kBanner + kListFailure},
      {kDat, "C:\\PCB\\PCBoard.DAT", kFifo, kDatFailure},
      {kDat, "C:\\PCB\\PCBoard.DAT", kSocket, kDatFailure},
      {kUsers, "C:\\PCB\\MAIN\\USERS", kDevZero,
       kBanner + "Changing JOHN DOE ...Could not locate USERS file, Ending Orvane Session\n"},
      {kUsersInf, "C:\\PCB\\MAIN\\USERS.INF", kFifo,
       kBanner + "Changing JOHN DOE .....Error in opening the USERS.INF file. Exiting Orvane.\n"},
      {"C/PCB/MAIN/PCBNDX.J", "C:\\PCB\\MAIN\\PCBNDX.J", kFifo,
       kBanner + "Changing JOHN DOE .Could not locate INDEX file, Ending Orvane Session\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    sample::write_sample_board(dir.path());
    const std::string at = dir.path() + "/" + c.rel;
    ::unlink(at.c_str());
    const char* what = "";
    if (c.kind == kFifo) {
      // The regular file had to be removed first, as mkfifo, symlink, mkdir and bind all fail on a
      // name that exists.
      ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
      what = "a FIFO";
    } else if (c.kind == kDevZero) {
      // The check has to look at what the link leads to. Reading /dev/zero would succeed and have
      // no end.
      ASSERT_EQ(::symlink("/dev/zero", at.c_str()), 0);
      what = "a character device";
    } else if (c.kind == kDirectory) {
      ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
      what = "a directory";
    } else {
      int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      // A socket's path must fit a small fixed array. Strictly less leaves room for the final
      // zero, which the cleared structure already holds.
      ASSERT_LT(at.size(), sizeof address.sun_path);
      std::copy(at.begin(), at.end(), address.sun_path);
      // Binding creates the entry in the directory, and it stays there after the socket is closed.
      ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ::close(s);
      what = "a socket";
    }
    // Taken after the swap, so the special file itself is part of what must remain unchanged.
    const Files before = snapshot(dir.path());
    // Never read: a FIFO nobody writes would hang a reader, so a hang fails too.
    ProcessRun run = run_orvane(dir.path() + "/" + kBelmarqDir, board_env(dir.path()), kArgs);
    EXPECT_EQ(run.status, 1) << c.rel << " " << what;
    EXPECT_EQ(run.out, c.out) << c.rel << " " << what;
    // The message names the file twice, as the board spells it and where it was found on the host,
    // so a wrong drive mapping can be seen from it.
    EXPECT_EQ(run.err, "orvane: " + c.dos + " (" + at + "): is " + what + ", not a regular file\n")
        << c.rel;
    EXPECT_EQ(snapshot(dir.path()), before) << c.rel << " " << what;
  }
}

TEST(ShownTextTest, MapsEveryByteAsTheRuleSays) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    // The range stops short of 0x7F, so DEL is escaped like the control bytes: it comes out as
    // \x7F.
    const bool printable = b >= 0x20 && b <= 0x7E;
    EXPECT_EQ(shown_text(byte, false), printable ? byte : std::string(hex)) << b;
    // Below 0x80 the UTF-8 setting makes no difference. The converter is not asked, since control
    // bytes must come out as escapes.
    if (b < 0x80) {
      EXPECT_EQ(shown_text(byte, true), printable ? byte : std::string(hex)) << b;
      continue;
    }
    // Code page 437 as glibc's converter knows it.
    iconv_t cd = ::iconv_open("UTF-8", "IBM437");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    char in[1] = {static_cast<char>(b)};
    char out[8];
    char* in_p = in;
    char* out_p = out;
    std::size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(::iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<std::size_t>(-1));
    ::iconv_close(cd);
    // iconv moved out_p past the last byte it wrote, so the two pointers enclose the whole
    // converted character.
    EXPECT_EQ(shown_text(byte, true), std::string(out, out_p)) << b;
  }
}

TEST(ShownTextTest, HostileAndAccentedNamesReachTheConsoleSafely) {
  struct {
    std::string label;
    // The raw bytes as they stand in the change record; the two fields below hold what the console
    // must show for them in each locale.
    std::string name;
    std::string c_locale;
    std::string utf8;
  } cases[] = {
      {"plain upper-case ASCII", "ZED NOBODY", "ZED NOBODY", "ZED NOBODY"},
      {"a screen clear", "\x1b[2JGONE", "\\x1B[2JGONE", "\\x1B[2JGONE"},
      {"a clipboard write", "\x1b]52;c;ZWNobw==\x07", "\\x1B]52;c;ZWNobw==\\x07",
       "\\x1B]52;c;ZWNobw==\\x07"},
      {"a forged log line", "X\r\nFinished!\x7f", "X\\x0D\\x0AFinished!\\x7F",
       "X\\x0D\\x0AFinished!\\x7F"},
      {"accents",
       "J\x8e"
       "RG \x99STERLUND",
       "J\\x8ERG \\x99STERLUND", "J\xc3\x84RG \xc3\x96STERLUND"},
      {"a box and a CSI of one byte", "\xb0\x9b", "\\xB0\\x9B", "\xe2\x96\x91\xc2\xa2"},
  };
  for (const auto& c : cases) {
    for (const char* locale : {"C", "C.UTF-8"}) {
      TempDir dir;
      sample::write_sample_board(dir.path());
      Bytes list = sample::change_list_header();
      Bytes r = sample::change_record(0, 20, c.name, 0);
      list.insert(list.end(), r.begin(), r.end());
      sample::write_file(dir.path() + "/" + kChangeList, list);
      std::vector<std::string> env = board_env(dir.path());
      // The locale alone decides between the two forms, as board and arguments are the same for
      // both runs.
      env.push_back(std::string("LC_ALL=") + locale);
      ProcessRun run = run_orvane(dir.path() + "/" + kBelmarqDir, env, kArgs);
      const std::string& shown = std::string(locale) == "C" ? c.c_locale : c.utf8;
      EXPECT_EQ(run.status, 0) << c.label;
      // Takes in the line breaks on both sides, so a name that broke out of its line would not
      // match: X, CR, LF, Finished! has to stay on one line as X\x0D\x0AFinished!.
      EXPECT_NE(run.out.find("\nChanging " + shown + " ...\nRecord not found"), std::string::npos)
          << c.label << " in " << locale << ":\n"
          << run.out;
    }
  }
}

TEST(CommandLineSafetyTest, ExtraArgumentsAreNamedAndOptionsParsedAsGetoptDoes) {
  TempDir dir;
  sample::write_sample_board(dir.path());
  const std::string cwd = dir.path() + "/" + kBelmarqDir;
  const Files before = snapshot(dir.path());
  const std::string dat = "C:\\PCB\\PCBoard.DAT";

  // After "--" even "-n" is an operand. The first operand is the PCBoard.DAT path, so the other
  // two are extra and are named in order.
  ProcessRun dashed = run_orvane(cwd, board_env(dir.path()), {"-n", dat, "--", "-n", "dry-run"});
  EXPECT_EQ(dashed.status, 0);
  // The sample board's last change would give a caller the sysop's rights.
  const std::string sysop_advice =
      "orvane: a change that would give or take the sysop's rights is left pending; check it in "
      "Belmarq, and run with --allow-sysop-level to apply it\n";
  EXPECT_EQ(dashed.err,
            "orvane: extra argument '-n' ignored\norvane: extra argument 'dry-run' "
            "ignored\n" +
                sysop_advice);
  EXPECT_NE(dashed.out.find("Dry run: nothing was written.\n"), std::string::npos);
  // --dry works because getopt accepts an abbreviation that fits one long option only. The extra
  // argument carries a screen clear, which must come out as \x1B[2J.
  ProcessRun hostile = run_orvane(cwd, board_env(dir.path()), {"--dry", dat, "\x1b[2J"});
  EXPECT_EQ(hostile.err, "orvane: extra argument '\\x1B[2J' ignored\n" + sysop_advice);
  EXPECT_EQ(hostile.out, dashed.out) << "--dry is --dry-run";
  EXPECT_EQ(snapshot(dir.path()), before);

  // Letters behind one dash are separate options, and the version is printed although no
  // PCBoard.DAT is given.
  ProcessRun combined = run_orvane(cwd, board_env(dir.path()), {"-nV"});
  EXPECT_EQ(combined.status, 0);
  // Compares the first line only. Without a line feed, npos + 1 wraps to 0, the text is empty and
  // the check fails.
  EXPECT_EQ(combined.out.substr(0, combined.out.find('\n') + 1), "orvane 1.0.0\n");
  // Each refused as getopt words it, with the hint and status 2, nothing read.
  const struct {
    std::vector<std::string> args;
    // The varying part of the message. The loop adds the program's name in front and the hint
    // behind.
    std::string error;
  } refusals[] = {
      {{"-nx", dat}, "invalid option -- 'x'"},
      {{"-xn", dat}, "invalid option -- 'x'"},
      {{"--dry-run=yes", dat}, "option '--dry-run' doesn't allow an argument"},
      {{"--frob", dat}, "unrecognized option '--frob'"},
      {{"--\x1b", dat}, "unrecognized option '--\\x1B'"},
      {{"--dos", dat}, "option '--dos' is ambiguous; possibilities: '--dosbox' '--dosemu'"},
      {{dat, "--user"}, "option '--user' requires an argument"},
      {{dat, "--journal"}, "option '--journal' requires an argument"},
      {{dat, "-C"}, "option requires an argument -- 'C'"},
  };
  for (const auto& r : refusals) {
    ProcessRun refused = run_orvane(cwd, board_env(dir.path()), r.args);
    EXPECT_EQ(refused.status, 2) << r.error;
    EXPECT_EQ(refused.out, "") << r.error;
    EXPECT_EQ(refused.err, "orvane: " + r.error + "\nTry 'orvane --help' for more information.\n");
  }
  // An empty directory name gets past getopt, so the program refuses it itself: status 2 again,
  // but without the hint.
  ProcessRun empty = run_orvane(cwd, board_env(dir.path()), {"-C", "", dat});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "orvane: -C needs a directory: the name given is empty\n");
  // Compared with the state before the first run, so this covers the version call and the refusals
  // as well.
  EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
}  // namespace orvane::test
