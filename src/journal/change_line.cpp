/*
 * Converts a change between its JournalChange form and the fields of a journal line. encode_change
 * adds the fields to a line that its caller has begun and will end. decode_change goes the other
 * way and is strict: it checks the numbers first, then hands the field values one by one to
 * decode_field, which matches them against the known user fields. One bad value rejects the whole
 * line, so a caller never gets half a change.
 */
#include "journal/change_line.h"

#include <algorithm>
#include <array>

namespace orvane {

void encode_change(const JournalChange& c, std::string_view name_text, JournalLineWriter& line) {
  line.field(change_key::kBlock, std::to_string(c.block)).field(change_key::kName, name_text);
  if (c.by_alias) line.field(change_key::kBy, change_key::kByAlias);
  line.field(change_key::kLevel, std::to_string(c.level))
      .field(change_key::kUsersRecord, std::to_string(c.users_record))
      .field(change_key::kInfRecord, std::to_string(c.inf_record));
  for (const FieldWrite& w : c.writes) {
    // The key repeats, once per write, in the order of c.writes; decode_change rebuilds the list
    // in that same order.
    line.field(change_key::kField, user_file_label(w.file()))
        .text(":")
        .text(std::to_string(w.offset))
        .text(":")
        .hex(w.before);
    // A field written with the bytes it holds (a name, most often) is told once.
    if (!std::equal(w.before.begin(), w.before.end(), w.after.begin())) line.text(":").hex(w.after);
  }
  if (c.holder) line.field(change_key::kHolder, journal_text(*c.holder));
  if (c.session) {
    line.field(change_key::kSession, std::to_string(c.session->times_on))
        .text(":")
        .hex(c.session->last_on);
  }
}

namespace {

// FILE:OFFSET:BEFORE[:AFTER] of the change of USERS record `users_record`.
std::optional<FieldWrite> decode_field(std::string_view value, std::uint64_t users_record) {
  // At most four parts, so at most three colons: a fourth colon is met with count at 3 and rejects
  // the value before the array could overflow.
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  for (std::size_t colon; (colon = value.find(':')) != std::string_view::npos;) {
    if (count == 3) return std::nullopt;
    parts[count++] = value.substr(0, colon);
    value.remove_prefix(colon + 1);
  }
  parts[count++] = value;
  // Three parts mean that AFTER was left out as equal to BEFORE, so "USERS:OFFSET:4142" decodes as
  // if it ended in ":4142:4142".
  if (count == 3) parts[count++] = parts[2];
  if (count != 4) return std::nullopt;
  UserFile file;
  if (parts[0] == user_file_label(UserFile::kUsers)) {
    file = UserFile::kUsers;
  } else if (parts[0] == user_file_label(UserFile::kUsersInf)) {
    file = UserFile::kUsersInf;
  } else {
    return std::nullopt;
  }
  const auto offset = parse_number(parts[1]);
  // Two hex digits make a byte. The upper limit must be checked before the spans are cut below,
  // since both arrays hold kPaddedNameSize bytes.
  const std::size_t width = parts[2].size() / 2;
  if (!offset || width == 0 || width > kPaddedNameSize || parts[3].size() != parts[2].size()) {
    return std::nullopt;
  }
  std::array<std::uint8_t, kPaddedNameSize> before_bytes, after_bytes;
  const auto before = std::span(before_bytes).first(width);
  const auto after = std::span(after_bytes).first(width);
  if (!from_hex(parts[2], before) || !from_hex(parts[3], after)) return std::nullopt;
  // The line names no field, so it is recognized by file, width and, in USERS, by its exact
  // offset. For record 3 that is two whole records plus the field's place. The subtraction cannot
  // wrap, as decode_change refuses record 0. For USERS.INF the offset goes unchecked here and is
  // left to the caller.
  for (UserField field : kUserFields) {
    const FieldPlace& place = place_of(field);
    const bool here = file == UserFile::kUsersInf
                          ? true
                          : *offset == (users_record - 1) * kUsersRecordSize + place.offset;
    if (place.file == file && here && place.width == width) {
      return FieldWrite{field, *offset, FieldBytes(before), FieldBytes(after)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<JournalChange> decode_change(const JournalLineView& line, JournalEscapes escapes) {
  if (line.event != kChangeEvent) return std::nullopt;
  JournalChange c;
  const std::string_view* block = line.find(change_key::kBlock);
  const std::string_view* name = line.find(change_key::kName);
  const std::string_view* level = line.find(change_key::kLevel);
  const std::string_view* users = line.find(change_key::kUsersRecord);
  const std::string_view* inf = line.find(change_key::kInfRecord);
  // These four are required. The block may be missing and then counts as 0, but one that is
  // present must be a number.
  if (!name || !level || !users || !inf) return std::nullopt;
  c.name = journal_bytes(*name, escapes);
  const auto block_n = block ? parse_number(*block) : std::optional<std::uint64_t>(0);
  const auto level_n = parse_number(*level);
  const auto users_n = parse_number(*users);
  const auto inf_n = parse_number(*inf);
  // Levels run from 0 to 255 and records from 1, up to 65535 in USERS and 4294967295 in USERS.INF.
  // Checking here keeps the narrowing of the level below from losing bits.
  if (!block_n || !level_n || !users_n || !inf_n || *level_n > 255 || *users_n == 0 ||
      *users_n > 0xFFFF || *inf_n == 0 || *inf_n > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  if (const std::string_view* by = line.find(change_key::kBy)) {
    // The key has one valid value; another one rejects the line rather than passing for a change
    // by name.
    if (*by != change_key::kByAlias) return std::nullopt;
    c.by_alias = true;
  }
  c.block = *block_n;
  c.level = static_cast<unsigned>(*level_n);
  c.users_record = *users_n;
  c.inf_record = *inf_n;
  if (const std::string_view* holder = line.find(change_key::kHolder)) {
    c.holder = journal_bytes(*holder, escapes);
    if (c.holder->size() > kPaddedNameSize) return std::nullopt;
  }
  if (const std::string_view* session = line.find(change_key::kSession)) {
    // TIMES stands before the first colon and LAST after it. TIMES is held to 65535 so that the
    // cast to 16 bits keeps its value.
    const std::size_t colon = session->find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto times = parse_number(session->substr(0, colon));
    SessionMark mark;
    if (!times || *times > 0xFFFF || !from_hex(session->substr(colon + 1), mark.last_on)) {
      return std::nullopt;
    }
    mark.times_on = static_cast<std::uint16_t>(*times);
    c.session = mark;
  }
  c.writes.reserve(static_cast<std::size_t>(
      std::count_if(line.fields.begin(), line.fields.end(),
                    [](const auto& field) { return field.first == change_key::kField; })));
  // A plain walk over the fields, since the key may occur many times. users_record must be set by
  // now, because decode_field computes USERS offsets from it.
  for (const auto& [key, value] : line.fields) {
    if (key != change_key::kField) continue;
    std::optional<FieldWrite> w = decode_field(value, c.users_record);
    if (!w) return std::nullopt;
    c.writes.push_back(*w);
  }
  if (c.writes.empty()) return std::nullopt;
  return c;
}

}  // namespace orvane
