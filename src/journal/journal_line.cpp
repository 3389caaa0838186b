/*
 * Writes and reads the journal's lines, and turns raw bytes into text that can stand in them. The
 * writer appends time, run, event and fields to a caller's string, then closes the line with a
 * checksum over all it wrote since its start. Decoding goes the other way: it checks that checksum
 * before it splits the text at its tabs, first into views, and copies them only for a caller that
 * wants an owned line. The views also feed the reading of a start line's keys.
 */
#include "journal/journal_line.h"

#include <libdeflate.h>

#include "host/console_text.h"

namespace orvane {
namespace {

constexpr std::string_view kCrcKey = "crc=";
constexpr std::size_t kCrcDigits = 8;

// Upper case gives -1, so checksums and from_hex take only the lowercase digits that end, hex and
// to_hex write.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  // The CRC-32 of zip and PNG (zlib's crc32 gives the same values).
  return static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()));
}

// The text is cut at each backslash and the backslash written as \x5C, so that a name that really
// holds the four characters \x41 becomes \x5Cx41 and is not read back as the letter A.
std::string journal_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t from = 0;
  for (std::size_t at = bytes.find('\\'); at != std::string_view::npos;
       from = at + 1, at = bytes.find('\\', from)) {
    text += shown_text(bytes.substr(from, at - from), false);
    text += "\\x5C";
  }
  text += shown_text(bytes.substr(from), false);
  return text;
}

std::string journal_bytes(std::string_view text, JournalEscapes escapes) {
  auto upper_hex = [](char c) { return c >= 'A' && c <= 'F' ? c - 'A' + 10 : hex_digit(c); };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int byte = text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                             upper_hex(text[i + 2]) >= 0 && upper_hex(text[i + 3]) >= 0
                         ? upper_hex(text[i + 2]) << 4 | upper_hex(text[i + 3])
                         : -1;
    // In an old run \xE9 becomes one byte, but \x41 stays four characters: 0x41 was never escaped
    // there, so the backslash was part of the name.
    const bool escaped =
        byte >= 0 && (escapes == JournalEscapes::kBackslash || byte < 0x20 || byte > 0x7E);
    if (escaped) {
      bytes += static_cast<char>(byte);
      // With the loop's own step this passes all four characters, so a decoded backslash never
      // starts another escape.
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

const std::string* JournalLine::find(std::string_view key) const {
  for (const auto& [k, v] : fields) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

// On a bad digit `out` may already hold the bytes before it. The size check comes first, as it
// keeps both indexes inside `text`.
bool from_hex(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 2);
  if (!from_hex(text, bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Nineteen nines are still below 2^64, so the sum cannot overflow; leading zeros count towards
  // the 19.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// `out` may already hold earlier lines, so its size is noted before anything is appended: the
// checksum starts there. The writer keeps a reference, so `out` must outlive it.
JournalLineWriter::JournalLineWriter(std::string& out, std::string_view time, std::string_view run,
                                     std::string_view event)
    : out_(out), start_(out.size()) {
  out_.append(time).append("\trun=").append(run).append("\t").append(event);
}

// Nothing is escaped or checked here: a tab or LF in `value` would split the line when it is read,
// so the caller passes text already fit for it.
JournalLineWriter& JournalLineWriter::field(std::string_view key, std::string_view value) {
  out_.append("\t").append(key).append("=").append(value);
  return *this;
}

JournalLineWriter& JournalLineWriter::text(std::string_view more) {
  out_.append(more);
  return *this;
}

JournalLineWriter& JournalLineWriter::hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    out_ += kDigits[b >> 4];
    out_ += kDigits[b & 0xF];
  }
  return *this;
}

// Call it once, after the last field: the sum is taken before the crc field is appended, and so
// covers just what decoding will check.
void JournalLineWriter::end() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint32_t sum = crc32(std::string_view(out_).substr(start_));
  char crc[kCrcDigits];
  // Filled from the last digit back, which keeps leading zeros: 0x1A2B gives 00001a2b.
  for (std::size_t i = kCrcDigits; i-- > 0; sum >>= 4)
    crc[i] = kDigits[sum & 0xF];
  out_.append("\t").append(kCrcKey).append(crc, kCrcDigits).append("\n");
}

std::string encode_journal_line(const JournalLine& line) {
  std::string text;
  JournalLineWriter writer(text, line.time, line.run, line.event);
  for (const auto& [key, value] : line.fields)
    writer.field(key, value);
  writer.end();
  return text;
}

JournalLineView::JournalLineView(const JournalLine& line)
    : time(line.time), run(line.run), event(line.event) {
  fields.reserve(line.fields.size());
  for (const auto& [key, value] : line.fields)
    fields.emplace_back(key, value);
}

const std::string_view* JournalLineView::find(std::string_view key) const {
  for (const auto& [k, v] : fields) {
    if (k == key) return &v;
  }
  return nullptr;
}

bool decode_journal_line(std::string_view text, JournalLineView& line, Fields fields) {
  const std::size_t last_tab = text.rfind('\t');
  if (last_tab == std::string_view::npos) return false;
  std::string_view body = text.substr(0, last_tab);
  const std::string_view crc = text.substr(last_tab + 1);
  if (crc.size() != kCrcKey.size() + kCrcDigits || crc.substr(0, kCrcKey.size()) != kCrcKey) {
    return false;
  }
  std::uint32_t sum = 0;
  for (char c : crc.substr(kCrcKey.size())) {
    const int d = hex_digit(c);
    if (d < 0) return false;
    sum = sum << 4 | static_cast<std::uint32_t>(d);
  }
  // Up to here `line` is untouched; the failures below may leave it partly filled.
  if (crc32(body) != sum) return false;

  // Takes the part before the next tab off `body` and tells whether a tab followed, so an empty
  // part after a final tab is still seen.
  auto next = [&body](std::string_view& part) {
    const std::size_t tab = body.find('\t');
    part = body.substr(0, tab);
    body = tab == std::string_view::npos ? std::string_view() : body.substr(tab + 1);
    return tab != std::string_view::npos;
  };
  std::string_view run;
  if (!next(line.time) || !next(run) || run.substr(0, 4) != "run=") return false;
  line.run = run.substr(4);
  // False when the event ends the body; the loop below then does not run, and a line without
  // fields is accepted.
  const bool more = next(line.event);
  // Of a change line left out, only the form is checked: KEY=VALUE.
  const bool keep = fields == Fields::kAll || line.event != kChangeEvent;
  line.fields.clear();
  for (bool go = more; go;) {
    std::string_view part;
    go = next(part);
    // The first '=' splits, so a value may hold others.
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) return false;
    if (keep || line.fields.empty())
      line.fields.emplace_back(part.substr(0, eq), part.substr(eq + 1));
  }
  return true;
}

std::optional<JournalLine> decode_journal_line(std::string_view text) {
  JournalLineView view;
  if (!decode_journal_line(text, view)) return std::nullopt;
  JournalLine line;
  line.time = view.time;
  line.run = view.run;
  line.event = view.event;
  for (const auto& [key, value] : view.fields)
    line.fields.emplace_back(key, value);
  return line;
}

StartFields start_fields(const JournalLineView& start) {
  using namespace start_key;
  StartFields fields;
  for (const auto& [key, value] : start.fields) {
    // A later field overwrites an earlier one of the same key, unlike find, which gives the first.
    if (key == kKind) fields.kind = run_kind_of(value);
    if (key == kUndoes) fields.undoes = value;
    if (key == kUndoesCutShort) fields.undoes_cut_short = value;
    if (key == kUsers) fields.users = value;
    if (key == kUsersInf) fields.users_inf = value;
    if (key == kUsersId) fields.users_id = value;
    if (key == kEscapes && value == kEscapesBackslash) fields.escapes = JournalEscapes::kBackslash;
  }
  return fields;
}

}  // namespace orvane
