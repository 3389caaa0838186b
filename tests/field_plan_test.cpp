// What a journaled field holds now, for an undo and for a re-apply: the
// one reading both plan with.
#include <gtest/gtest.h>

#include "run/field_plan.h"

namespace orvane::test {
namespace {

TEST(FieldPlanTest, AFieldHoldsWhatTheWriteGivesWhatItGoesFromATornMixOrAnothers) {
  // A two-byte field the run wrote 0x0700 -> 0x0000.
  const FieldWrite w{UserField::kLastConferenceWide, 4798, FieldBytes{0x07, 0x00},
                     FieldBytes{0x00, 0x00}};
  const struct {
    std::vector<std::uint8_t> now;
    FieldRunWay way;
    bool may_be_torn;
    FieldNow holds;
  } rows[] = {
      {{0x07, 0x00}, FieldRunWay::kPutBack, false, FieldNow::kAlready},
      {{0x00, 0x00}, FieldRunWay::kPutBack, false, FieldNow::kFrom},
      {{0x00, 0x00}, FieldRunWay::kWriteAgain, false, FieldNow::kAlready},
      {{0x07, 0x00}, FieldRunWay::kWriteAgain, false, FieldNow::kFrom},
      {{0x00, 0x01}, FieldRunWay::kPutBack, true, FieldNow::kOther},
      {{0x07, 0x05}, FieldRunWay::kWriteAgain, false, FieldNow::kOther},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(field_now(w, row.now, row.way, row.may_be_torn), row.holds);
  }
  // A name half written: a mix of both, byte by byte, counts as torn only
  // where its batch may not have committed.
  const FieldWrite name{UserField::kName, 4400, FieldBytes{'A', 'B'}, FieldBytes{'C', 'D'}};
  const std::vector<std::uint8_t> half = {'C', 'B'};
  EXPECT_EQ(field_now(name, half, FieldRunWay::kPutBack, true), FieldNow::kTorn);
  EXPECT_EQ(field_now(name, half, FieldRunWay::kWriteAgain, true), FieldNow::kTorn);
  EXPECT_EQ(field_now(name, half, FieldRunWay::kPutBack, false), FieldNow::kOther);
}

}  // namespace
}  // namespace orvane::test
