/*
 * Composes a bulletin board's data files as byte buffers and writes them out as a directory tree.
 * The builders size a buffer first, then place text and numbers at fixed offsets, so they touch
 * the disk nowhere. write_sample_board makes the directories, then feeds the one user table
 * through the builders for the user records, their extension records and the name index, which is
 * what keeps the record numbers in those files in agreement. Disk failures surface as
 * std::runtime_error and can leave a partly written tree.
 */
#include "sample_board.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "board/bytes.h"

namespace orvane::sample {
namespace {

// Fills exactly `width` bytes: short text is padded with blanks, long text is cut, and no NUL is
// added. The buffer is not grown, so `at + width` must lie within it.
void put_text(Bytes& bytes, std::size_t at, std::size_t width, const std::string& text) {
  for (std::size_t i = 0; i < width; ++i)
    bytes[at + i] = i < text.size() ? text[i] : ' ';
}

// Creates each prefix of the path that ends before a slash, then the path itself. Starting at 1
// skips the root's slash. A directory that exists already is accepted, so calls whose paths share
// parents can follow one another.
void make_dirs(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string dir = path.substr(0, i);
      if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot create " + dir);
      }
    }
  }
}

}  // namespace

// Keep the records numbered from 1 without gaps and in this order: write_sample_board appends them
// as listed, so a user's position in the files must equal his record number.
const std::vector<User>& sample_users() {
  static const std::vector<User> users = {
      {1, "ELLEN MARSH", "DULUTH, MN", 110, 0},
      {2, "ROBERT KLINE", "SIOUX FALLS, SD", 20, 1},
      {3, "ANNA LINDQVIST", "MINNEAPOLIS, MN", 30, 2},
      {4, "MARY CHEN", "FARGO, ND", 20, 0},
      {5, "DAVID O'NEIL", "EAU CLAIRE, WI", 10, 5},
      {6, "KAREN WOODS", "DES MOINES, IA", 20, 3},
      {7, "JOHNNY B", "ROCHESTER, MN", 20, 1},
      {8, "2LIVE CREW", "MIAMI, FL", 10, 0},
      {9, "PETER FALK", "BISMARCK, ND", 20, 4},
      {10, "SUSAN HOLT", "ST. CLOUD, MN", 30, 300},
      {11, "WALTER ZIMMER", "MADISON, WI", 20, 2},
      {12, "JOHN DOE", "ANYTOWN, MN", 10, 7},
  };
  return users;
}

// Most values are computed from the record number, so users differ from each other but come out
// the same on every run. For record 12 the text at 87 is "261222" and the one at 93 is "22:46".
Bytes users_record(const User& user, std::uint32_t users_inf_record) {
  Bytes r(400, 0);
  const unsigned n = user.record;
  put_text(r, 0, 25, user.name);
  put_text(r, 25, 24, user.city);
  put_text(r, 49, 12, "PW" + std::to_string(1000 + n * 37));
  put_text(r, 61, 13, "218-555-" + std::to_string(1000 + n * 71));
  put_text(r, 74, 13, "218-555-" + std::to_string(2000 + n * 53));
  put_text(r, 87, 6, "2612" + std::to_string(10 + n));
  put_text(r, 93, 5, std::to_string(10 + n) + ":" + std::to_string(10 + n * 3));
  r[98] = n % 2 ? 'Y' : 'N';
  r[99] = "ZXYG"[n % 4];
  // Has mail, full-screen editor by default, short message headers: kept as they are.
  r[100] = static_cast<std::uint8_t>((n % 3 == 0 ? 0x04 : 0) | (n % 4 == 0 ? 0x10 : 0) |
                                     (n % 5 == 0 ? 0x40 : 0));
  put_text(r, 101, 6, "2612" + std::to_string(10 + n));
  r[107] = user.security;
  put_u16(r, 108, static_cast<std::uint16_t>(17 * n + 3));
  r[110] = 23;
  put_u16(r, 111, static_cast<std::uint16_t>(n * 2));
  put_u16(r, 113, static_cast<std::uint16_t>(n * 9));
  put_text(r, 123, 30, "Member since 19" + std::to_string(88 + n % 8));
  put_text(r, 153, 30, n == 1 ? "Sysop" : "");
  put_u16(r, 183, static_cast<std::uint16_t>(5 * n));
  put_text(r, 185, 6, "000000");
  // One byte cannot hold a conference above 255, so SUSAN HOLT's 300 is stored here as 255; the
  // full number goes into the 16-bit field at 398.
  r[191] = 10;
  r[192] = static_cast<std::uint8_t>(std::min<unsigned>(user.last_conference, 255));
  r[193] = 0x01;
  r[198] = 0x01;
  r[203] = static_cast<std::uint8_t>(n);
  r[224] = 'N';
  r[225 + 3] = static_cast<std::uint8_t>(0x80 + n);  // a BASIC real: last message read
  put_u32(r, 385, users_inf_record);
  r[389] = 0;
  put_u16(r, 398, user.last_conference);
  return r;
}

// Lays out a 16-byte header, 34 bytes per application, then the records in the order of `names`.
// `record_size` is taken as given, so the caller must make it large enough for the application
// parts.
Bytes users_inf_file(const std::vector<std::string>& names, std::uint16_t applications,
                     std::uint32_t record_size) {
  Bytes f(16 + 34 * applications, 0);
  put_u16(f, 0, 150);  // version
  put_u16(f, 2, 0);    // conferences beyond the first 40
  put_u16(f, 4, 33);   // static part of a record
  put_u32(f, 6, 10);   // conference part of a record
  put_u16(f, 10, applications);
  put_u32(f, 12, record_size);
  for (std::uint16_t a = 0; a < applications; ++a) {
    std::size_t at = 16 + 34 * a;
    std::string name = "QWKMAIL" + std::to_string(a);
    std::copy(name.begin(), name.end(), f.begin() + static_cast<long>(at));
    put_u16(f, at + 15, 110);
    put_u16(f, at + 17, 16);
    put_u16(f, at + 19, 0);
    std::copy_n("QWK", 3, f.begin() + static_cast<long>(at + 21));
    // Where this application's part starts within a record: after the 33 static and 10 conference
    // bytes, then 16 bytes for each application before it. The first is at 43, the second at 59.
    put_u32(f, at + 30, 43 + 16 * a);
  }
  // As the board leaves a new user's record: the name, then zeros (no
  // messages read or left, no conference flags, the add-ons' parts empty).
  for (const std::string& name : names) {
    Bytes record(record_size, 0);
    // The smaller width keeps the write inside a record shorter than a name field.
    put_text(record, 0, std::min<std::size_t>(25, record_size), name);
    f.insert(f.end(), record.begin(), record.end());
  }
  return f;
}

Bytes caller_file(std::uint16_t record, const std::string& name, std::uint8_t node,
                  std::uint16_t last_record) {
  Bytes f(150, 0);
  put_text(f, 0, 9, "-1-1 0 -1");  // the display, printer, page bell and alarm settings
  // This must come before the node byte and the caller's fields, which all lie within the blanked
  // range.
  std::fill(f.begin() + 9, f.begin() + 128, ' ');
  f[111] = node;  // kept between calls
  const std::uint16_t wide_node = node == 0 ? 0 : node;
  if (name.empty()) {
    // Idle: the last caller's node and record stay at the end.
    put_u16(f, 144, last_record ? wide_node : 0);
    put_u32(f, 146, last_record);
    return f;
  }
  put_text(f, 9, 4, "-1NU");
  put_u16(f, 23, record);
  // Without a blank in the name, find returns npos and substr yields the whole name.
  put_text(f, 25, 15, name.substr(0, name.find(' ')));
  put_text(f, 84, 25, name);
  put_u16(f, 144, wide_node);
  put_u32(f, 146, record);
  return f;
}

// Blank padding gives each name its full 25 bytes, so entries can be compared bytewise from offset
// 2; a longer name is cut.
Bytes index_entry(std::uint16_t record, const std::string& name) {
  Bytes e(27, 0);
  put_u16(e, 0, record);
  put_text(e, 2, 25, name);
  return e;
}

// The name is not blank-padded: unused bytes stay zero, and a name of 52 bytes or more leaves no
// NUL before the record number at 60.
Bytes change_record(std::uint16_t status, std::uint8_t security, const std::string& name,
                    std::uint16_t record_number) {
  Bytes r(62, 0);
  put_u16(r, 0, status);
  r[2] = 0x1A;  // not interpreted, kept as read
  r[3] = 0x07;
  r[4] = security;
  r[5] = 'B';
  r[6] = 'M';
  r[7] = 0x03;
  for (std::size_t i = 0; i < 52 && i < name.size(); ++i)
    r[8 + i] = name[i];
  put_u16(r, 60, record_number);
  return r;
}

// As long as one change record, so the records that follow start at multiples of 62.
Bytes change_list_header() {
  Bytes h(62, 0);
  const std::string text = "Belmarq V3 user change list";
  std::copy(text.begin(), text.end(), h.begin());
  put_u16(h, 58, 3);
  return h;
}

// The header is followed by two bitmaps of one bit per node, then the records. Node numbers must
// run from 1 to `nodes`, as they are used as offsets unchecked.
Bytes node_status_file(std::uint16_t nodes, const std::vector<Node>& records) {
  constexpr std::size_t kRecord = 189;
  // Rounded up to whole bytes: 25 nodes need 4, which puts the first record at 6 + 2 * 4 = 14.
  const std::size_t flags = (nodes + 7u) / 8u;
  Bytes f(6 + 2 * flags + nodes * kRecord, 0);
  put_u16(f, 0, 150);
  put_u16(f, 2, nodes);
  put_u16(f, 4, kRecord);
  for (const Node& node : records) {
    const std::size_t at = 6 + 2 * flags + (node.number - 1) * kRecord;
    // Only the second bitmap is set. Node 3 is bit 2 of its first byte, node 9 bit 0 of the next.
    if (node.up) f[6 + flags + (node.number - 1) / 8] |= 1u << ((node.number - 1) % 8);
    f[at] = static_cast<std::uint8_t>(node.status);
    // Zeros, not blanks, follow the name. It has 26 bytes before the city, which is written
    // afterwards and would overwrite a longer one.
    std::copy(node.name.begin(), node.name.end(), f.begin() + static_cast<long>(at + 4));
    put_text(f, at + 30, 25, node.up ? "DULUTH, MN" : "");
    put_text(f, at + 55, 49, node.status == 'D' ? "QWKMAIL" : "");
  }
  return f;
}

std::string pcboard_dat(const std::string& index_dir, const std::string& users,
                        const std::string& users_inf, const std::string& eol) {
  std::vector<std::string> lines(266);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t n = i + 1;
    lines[i] = n % 3 == 0 ? "-1" : n % 5 == 0 ? std::to_string(10 * (n % 12)) : "0";
  }
  // Takes line numbers from 1, as the file's lines are counted, and returns a reference so that
  // the filler can be overwritten.
  auto line = [&](std::size_t n) -> std::string& { return lines[n - 1]; };
  line(1) = "*** PCBoard Version 15.0 data file ***";
  line(2) = "ELLEN MARSH";
  line(3) = "";
  line(6) = "110";
  line(8) = "110";  // the sysop's level: ELLEN MARSH's
  line(10) = "C:\\PCB\\MAIN\\";
  line(26) = "C:\\PCB\\MAIN\\";
  line(27) = "C:\\PCB\\GEN\\";
  line(28) = index_dir;
  line(29) = users;
  line(30) = "C:\\PCB\\MAIN\\CALLER";
  line(31) = "C:\\PCB\\MAIN\\CNAMES";
  line(32) = "C:\\PCB\\MAIN\\PWRD";
  line(33) = "C:\\PCB\\MAIN\\FSEC";
  line(34) = "C:\\PCB\\MAIN\\UPSEC";
  line(35) = "C:\\PCB\\MAIN\\TCAN";
  line(36) = "C:\\PCB\\GEN\\WELCOME";
  line(37) = "C:\\PCB\\GEN\\NEWUSER";
  line(40) = "North Star BBS";
  line(41) = "C:\\PCB\\MAIN\\USERNET.DAT";
  line(90) = "-1";
  line(91) = "1";
  line(178) = "0";
  line(179) = "C:\\PCB\\NODE1\\TEMP\\";
  line(180) = users_inf;
  line(181) = "-1";
  line(182) = "30";
  std::string text;
  for (const std::string& l : lines)
    text += l + eol;
  return text;
}

// Truncates and rewrites an existing file in place. A failed open also leaves the stream in a
// failed state, so the one check covers both opening and writing.
void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

// The directories come first because opening a file for output does not create them.
void write_sample_board(const std::string& dir) {
  const std::string pcb = dir + "/C/PCB";
  const std::string main = pcb + "/MAIN";
  const std::string belmarq = dir + "/C/BELMARQ";
  make_dirs(main);
  make_dirs(belmarq);

  write_file(pcb + "/PCBOARD.DAT",
             pcboard_dat("C:\\PCB\\MAIN\\", "C:\\PCB\\MAIN\\USERS", "C:\\PCB\\MAIN\\USERS.INF"));

  Bytes users;
  std::vector<std::string> names;
  for (const User& user : sample_users()) {
    Bytes record = users_record(user, user.record);
    users.insert(users.end(), record.begin(), record.end());
    names.push_back(user.name);
  }
  write_file(main + "/USERS", users);
  // The record size is the 43 bytes before the application parts plus 16 for the single
  // application.
  write_file(main + "/USERS.INF", users_inf_file(names, 1, 43 + 16));

  // As the board keeps them: sorted by the padded name, in byte order.
  std::vector<Bytes> entries;
  for (const User& user : sample_users())
    entries.push_back(index_entry(user.record, user.name));
  // Comparison skips the two bytes of the record number. Sorting before the split leaves each
  // letter's file in order too.
  std::sort(entries.begin(), entries.end(), [](const Bytes& a, const Bytes& b) {
    return std::lexicographical_compare(a.begin() + 2, a.end(), b.begin() + 2, b.end());
  });
  // Letters without users still get an empty file, since a lookup fails when its index file cannot
  // be opened.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    Bytes index;
    for (const Bytes& entry : entries) {
      const char first = static_cast<char>(entry[2]);
      // Names that start below 'A' go to the first file: "2LIVE CREW" lands in PCBNDX.A, ahead of
      // "ANNA LINDQVIST".
      const char file = (first >= 'A' && first <= 'Z') ? first : first < 'A' ? 'A' : 'Z';
      if (file != letter) continue;
      index.insert(index.end(), entry.begin(), entry.end());
    }
    write_file(main + "/PCBNDX." + letter, index);
  }

  // Node 1 runs in C:\PCB; its last caller has logged off.
  write_file(pcb + "/PCBOARD.SYS", caller_file(0, "", 0x01, 4));
  write_file(main + "/USERNET.XXX", node_status_file(25, {{1, true, ' ', ""},
                                                          {2, true, 'D', "MARY CHEN"},
                                                          {3, true, 'A', "PETER FALK"},
                                                          {4, false, 'A', "SUSAN HOLT"}}));

  Bytes list = change_list_header();
  // Entries with status 1 carry the user's real record number, the others 0. ZED NOBODY is not
  // among the sample users. JOHN DOE's explicit length of 11 keeps the two bytes after the NUL,
  // which a plain literal would lose.
  const Bytes records[] = {
      change_record(1, 20, "MARY CHEN", 4),
      change_record(0, 30, std::string("JOHN DOE\0ER", 11), 0),
      change_record(0, 20, "ZED NOBODY", 0),
      change_record(1, 20, "PETER FALK", 9),
      change_record(0, 20, "2LIVE CREW", 0),
      change_record(0, 100, "SUSAN HOLT", 0),
      change_record(0, 110, "KAREN WOODS", 0),  // would give her the sysop's rights
  };
  for (const Bytes& record : records)
    list.insert(list.end(), record.begin(), record.end());
  write_file(belmarq + "/BEL.USE", list);
}

}  // namespace orvane::sample
