// The board's rule for user names: padding and letter case aside, equal.
#include <gtest/gtest.h>

#include "board/user_name.h"

namespace orvane::test {
namespace {

TEST(UserNameTest, TellsOneUsersNamesFromAnothers) {
  using namespace std::string_literals;
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"JOHN DOE", "JOHN DOE", true},
      {"JOHN DOE", "john doe", true},
      {"JOHN DOE", "JOHN DOE                 ", true},  // blank-padded
      {"JOHN DOE", "JOHN DOE\0\0\0"s, true},            // NUL-padded
      {"JOHN DOE", "JOHN DOE \0 "s, true},
      {"JOHN DOE", " JOHN DOE", false},  // a leading blank is part of the name
      {"JOHN DOE", "JOHN  DOE", false},
      {"JOHN DOE", "JOHN DOEX", false},
      {"JOHN DOE", "JOHN DO", false},
      {"\x8e"
       "DAM",
       "\x84"
       "dam",
       false},  // only ASCII letters have a case
      {"", "   ", true},
  };
  for (const auto& c : cases) {
    const std::string label = "'" + c.a + "' and '" + c.b + "'";
    EXPECT_EQ(same_user_name(c.a, c.b), c.same) << label;
    EXPECT_EQ(user_name_key(c.a) == user_name_key(c.b), c.same) << label;
    EXPECT_EQ(!user_name_less(c.a, c.b) && !user_name_less(c.b, c.a), c.same) << label;
    // The index's hash folds padding, not case: the index matches case as it is.
    if (without_padding(c.a) == without_padding(c.b)) {
      EXPECT_EQ(name_hash(as_bytes(c.a)), name_hash(as_bytes(c.b))) << label;
    }
  }
  EXPECT_EQ(user_name_key("john doe  "), "JOHN DOE");
  EXPECT_TRUE(user_name_less("ADAM", "bob"));
  EXPECT_EQ(as_text(pad_name("JOHN DOE")), "JOHN DOE                 ");
  EXPECT_EQ(as_text(pad_name(std::string(30, 'X'))), std::string(25, 'X'));
}

}  // namespace
// The users a run holds back, by the board's rule: case and padding aside,
// as many as a board holds.
TEST(UserNameTest, AUserSetHoldsEachUserByTheBoardsRule) {
  UserSet held;
  EXPECT_FALSE(held.has("JOHN DOE"));
  held.add("John Doe   ");
  EXPECT_TRUE(held.has("JOHN DOE"));
  EXPECT_TRUE(held.has("john doe"));
  EXPECT_FALSE(held.has("JOHN DOES"));
  held.add("JOHN DOE");
  EXPECT_EQ(held.size(), 1u);
  for (int i = 0; i < 65535; ++i)
    held.add("USER " + std::to_string(i));
  EXPECT_EQ(held.size(), 65536u);
  EXPECT_TRUE(held.has("user 65534"));
  EXPECT_FALSE(held.has("USER 65535"));
}

}  // namespace orvane::test
