/*
 * Keeps a batch's planned changes and their field writes in flat stores that refer to each other
 * by position. add() fills them together and clear() empties them together, since a position left
 * in one would point at nothing in another. writes() rebuilds one change's writes from them, and
 * lay_over() puts the planned bytes over a record as read, so that a later change sees what
 * earlier ones will leave there.
 */
#include "run/batch.h"

#include <algorithm>
#include <set>

#include "board/bytes.h"

namespace orvane {
namespace {

std::uint64_t record_offset(const Landing& landing, UserFile file) {
  return file == UserFile::kUsers ? landing.users_offset : landing.inf_offset;
}

std::size_t file_index(UserFile file) {
  return file == UserFile::kUsers ? 0 : 1;
}

}  // namespace

std::string_view PlannedChange::name() const {
  if (!block) return journal_name;
  const auto bytes = std::span(as_read).subspan(kChangeNameOffset, kChangeNameWidth);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A name that fills the field has no NUL: find gives npos, and substr keeps the whole width.
  return text.substr(0, text.find('\0'));
}

void Batch::add(PlannedChange change, const std::vector<FieldWrite>& writes) {
  // Taken before the change's writes go in: with 5 stored, a change of two writes starts at 5 and
  // the next at 7. A change without writes shares its start with the next, and so has an empty
  // range.
  first_write_.push_back(static_cast<std::uint32_t>(writes_.size()));
  for (const FieldWrite& w : writes) {
    // The record's latest write of each field: what a later read sees.
    const UserFile file = place_of(w.field).file;
    auto [latest, fresh] =
        latest_[file_index(file)].try_emplace(record_offset(change.landing, file));
    // A new entry starts as zeros, and 0 is the position of a real write.
    if (fresh) latest->second.fill(kNoWrite);
    // The position this write is about to take, so it must be read before the push_back below.
    latest->second[static_cast<std::size_t>(w.field)] = static_cast<std::uint32_t>(writes_.size());
    // Compares as many bytes as `before` holds; both sides must have one length, as a single size
    // is stored for them.
    const bool same = std::equal(w.before.begin(), w.before.end(), w.after.begin());
    writes_.push_back({w.offset, static_cast<std::uint32_t>(bytes_.size()), w.field,
                       static_cast<std::uint8_t>(w.after.size()), same});
    bytes_.insert(bytes_.end(), w.before.begin(), w.before.end());
    // A 4-byte write at 10 keeps its old bytes at 10 to 13 and its new ones at 14 to 17; an
    // unchanged one stops at 13, and after() reads the old bytes again.
    if (!same) bytes_.insert(bytes_.end(), w.after.begin(), w.after.end());
  }
  changes_.push_back(std::move(change));
}

void Batch::clear() {
  changes_.clear();
  first_write_.clear();
  writes_.clear();
  bytes_.clear();
  for (auto& latest : latest_)
    latest.clear();
}

std::vector<FieldWrite> Batch::writes(std::size_t i) const {
  // The last change has no successor to mark its end, so it runs to the end of the store.
  const std::size_t end = i + 1 < first_write_.size() ? first_write_[i + 1] : writes_.size();
  std::vector<FieldWrite> out;
  for (std::size_t w = first_write_[i]; w < end; ++w) {
    const Stored& stored = writes_[w];
    std::array<std::uint8_t, kPaddedNameSize> before, after;
    for (std::size_t k = 0; k < stored.size; ++k) {
      before[k] = bytes_[stored.at + k];
      after[k] = this->after(stored, k);
    }
    out.push_back({stored.field, stored.offset, FieldBytes(std::span(before).first(stored.size)),
                   FieldBytes(std::span(after).first(stored.size))});
  }
  return out;
}

void Batch::lay_over(UserFile file, std::uint64_t offset, std::span<std::uint8_t> bytes) const {
  // Reads are of whole records, at their starts: only that record's writes
  // can fall in them, each field's latest, in the order they were planned.
  const auto& latest = latest_[file_index(file)];
  const auto found = latest.find(offset);
  if (found == latest.end()) return;
  Latest order = found->second;
  // Positions grow in planning order, so sorting lets a later write win where two overlap.
  // kNoWrite is the largest value and sorts last, which is why the loop can stop at the first one.
  std::sort(order.begin(), order.end());
  for (const std::uint32_t w : order) {
    if (w == kNoWrite) break;
    const Stored& stored = writes_[w];
    for (std::size_t k = 0; k < stored.size; ++k) {
      const std::uint64_t at = stored.offset + k;
      // The test against offset comes first, as the unsigned subtraction would wrap for a byte
      // before the span.
      if (at >= offset && at - offset < bytes.size()) bytes[at - offset] = after(stored, k);
    }
  }
}

JournalChange journal_change(const Batch& batch, std::size_t i) {
  const PlannedChange& c = batch.changes()[i];
  // The journal writes block 0 for a change of its own.
  return {c.block.value_or(0),
          std::string(c.name()),
          c.level,
          c.landing.users_record,
          c.landing.inf_record,
          batch.writes(i),
          c.by_alias,
          c.holder,
          c.session};
}

}  // namespace orvane
