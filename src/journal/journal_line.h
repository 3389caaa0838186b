// One line of the journal: plain text, fields separated by tabs, ended by LF.
//
//   TIME <tab> run=ID <tab> EVENT {<tab> KEY=VALUE} <tab> crc=XXXXXXXX
//
// TIME is UTC in ISO 8601 (2026-12-22T11:05:12Z); crc is the CRC-32 (the
// one of zip and PNG), in lowercase hex, of every byte of the line before
// the tab that precedes it, so that a line cut short by a crash, or edited,
// is told from a sound one. No value holds a tab, an LF or a control byte:
// text from the board's files is written as the console shows it.
#pragma once

#include "journal/journal_words.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// The CRC-32 of `bytes` (polynomial 0xEDB88320, reflected, all ones in and out).
std::uint32_t crc32(std::string_view bytes);

struct JournalLine {
  std::string time;
  std::string run;
  std::string event;
  std::vector<std::pair<std::string, std::string>> fields;  // in line order; a key may repeat

  // The value of the first field named `key`; nullptr when there is none.
  const std::string* find(std::string_view key) const;
};

// A line as read: its parts are views of the text it was decoded from,
// valid while that text is, so that a reader of millions of lines copies
// nothing it does not keep.
struct JournalLineView {
  std::string_view time;
  std::string_view run;
  std::string_view event;
  std::vector<std::pair<std::string_view, std::string_view>> fields;  // in line order

  JournalLineView() = default;
  // The parts of `line`, valid while it is.
  JournalLineView(const JournalLine& line);  // NOLINT: implicit, as a string to a view

  // The value of the first field named `key`; nullptr when there is none.
  const std::string_view* find(std::string_view key) const;
};

// The line's text, its checksum and LF included.
std::string encode_journal_line(const JournalLine& line);

// How a run's text escapes bytes, as its start line says: kBackslash
// (escapes=backslash) also writes a backslash as \x5C, so that every \xNN
// is a byte; kOld, a journal of an earlier version, wrote a backslash as it
// is, so that only \xNN of a byte it would escape (outside 0x20-0x7E) is one.
enum class JournalEscapes { kOld, kBackslash };

// What a start line says of its run, as views into the line: the one
// reading of a start line's keys, for every reader of the journal.
struct StartFields {
  std::optional<RunKind> kind;  // nullopt: no kind, or a word orvane never writes
  std::string_view undoes;
  std::string_view undoes_cut_short;
  std::string_view users;
  std::string_view users_inf;
  std::string_view users_id;
  JournalEscapes escapes = JournalEscapes::kOld;
};
StartFields start_fields(const JournalLineView& start);

// A path or a name as the journal records it, whatever the locale: bytes
// 0x20-0x7E but the backslash as they are, every other byte as \xNN (two
// upper-case hex digits), as the console shows it when it does not speak
// UTF-8.
std::string journal_text(std::string_view bytes);
// The bytes journal_text recorded, in a run that escapes as `escapes` says.
std::string journal_bytes(std::string_view text,
                          JournalEscapes escapes = JournalEscapes::kBackslash);

// A line written straight onto the end of `out`, field by field, for the
// thousands of lines of a batch: begin, then each field, then end, which
// adds the checksum and the LF.
class JournalLineWriter {
 public:
  JournalLineWriter(std::string& out, std::string_view time, std::string_view run,
                    std::string_view event);
  // <tab>KEY=VALUE; then more of the value: text as it is, bytes in hex.
  JournalLineWriter& field(std::string_view key, std::string_view value);
  JournalLineWriter& text(std::string_view more);
  JournalLineWriter& hex(std::span<const std::uint8_t> bytes);
  void end();

 private:
  std::string& out_;
  std::size_t start_;
};

// The line of `text` (without its LF); nullopt when its checksum does not
// hold or it is not in a journal line's form.
std::optional<JournalLine> decode_journal_line(std::string_view text);
// The same as views of `text` into `line`, reusing what it holds; false (`line` then
// unspecified) where the above gives nullopt. With kNotOfChanges the
// fields of a change line but its first (its BEL.USE block) are left out
// (its form is still checked): a reader of a million changes needs only
// their places.
enum class Fields { kAll, kNotOfChanges };
bool decode_journal_line(std::string_view text, JournalLineView& line,
                         Fields fields = Fields::kAll);

// Lowercase hex of bytes, and back; nullopt for text that is not whole bytes in hex.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);
// The same into `out`, of text.size() / 2 bytes; false when the text is not that.
bool from_hex(std::string_view text, std::span<std::uint8_t> out);

// A whole decimal number of at most 19 digits; nullopt for anything else.
std::optional<std::uint64_t> parse_number(std::string_view text);

}  // namespace orvane
