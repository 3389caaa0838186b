// The guard every write to a user's record asks last: the sysop's line,
// then who is on, under every name the user is known by.
#include <gtest/gtest.h>

#include "run/judge.h"

namespace orvane::test {
namespace {

class GivenWhoIsOn : public WhoIsOnSource {
 public:
  explicit GivenWhoIsOn(WhoIsOn who) : who_(std::move(who)) {}
  Status who_is_on(const WhoIsOn*& who) override {
    who = &who_;
    return Status::ok();
  }

 private:
  WhoIsOn who_;
};

TEST(GuardTest, AWriteWaitsForTheUserOnUnderAnyOfHisNames) {
  const struct {
    const char* what;
    GuardAsk ask;
    std::vector<Caller> callers;
    std::string alias;  // the record's alias, as USERS.INF keeps it
    bool allow_sysop_level;
    Verdict verdict;
    unsigned node;
  } rows[] = {
      {"nobody on", {"JOHN DOE", "", 30}, {}, "", false, Verdict::kApply, 0},
      {"on under his name",
       {"JOHN DOE", "", 30},
       {{99, "JOHN DOE", 2}},
       "",
       false,
       Verdict::kOnline,
       2},
      // An undo's or a re-apply's change names the user as the run found
      // him; the record may hold him under another name now.
      {"on under his other name",
       {"JOHN DOE", "JOHNNY", 30},
       {{99, "JOHNNY", 3}},
       "",
       false,
       Verdict::kOnline,
       3},
      {"on under his alias",
       {"JOHN DOE", "", 30},
       {{99, "JD", 4}},
       "JD",
       false,
       Verdict::kOnline,
       4},
      {"on by his record's number",
       {"JOHN DOE", "", 30},
       {{12, "SOMEBODY", 5}},
       "",
       false,
       Verdict::kOnline,
       5},
      {"another user on",
       {"JOHN DOE", "JOHNNY", 30},
       {{99, "MARY CHEN", 2}},
       "",
       false,
       Verdict::kApply,
       0},
      {"the sysop's level", {"JOHN DOE", "", 100}, {}, "", false, Verdict::kSysopLine, 0},
      {"the sysop's level, allowed", {"JOHN DOE", "", 100}, {}, "", true, Verdict::kApply, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    WhoIsOn who;
    who.callers = row.callers;
    GivenWhoIsOn source(who);
    Judgement j;
    j.target.users_record = 12;
    j.target.security_now = 10;
    j.target.alias = row.alias;
    const Status s = guard_write(row.ask, source, {100, row.allow_sysop_level}, j);
    ASSERT_TRUE(s.is_ok());
    EXPECT_EQ(j.verdict, row.verdict);
    EXPECT_EQ(j.node, row.node);
  }
}

// The guard's verdict is told in one set of words, whoever asked: a field
// run's clause is the walk's reason, with what --allow-sysop-level does
// where it does something.
TEST(GuardTest, EveryVerdictIsToldInTheWalksWords) {
  const struct {
    Verdict verdict;
    SysopLine sysop;
    std::string clause;
  } rows[] = {
      {Verdict::kApply, SysopLine::kNone, ""},
      {Verdict::kSysopLine, SysopLine::kSysopLevel,
       "level 110 is the sysop level or above (PCBoard.DAT line 8); --allow-sysop-level puts it "
       "back"},
      {Verdict::kSysopLine, SysopLine::kSysopRecord,
       "record 12 of the USERS file holds the sysop's rights; --allow-sysop-level puts it back"},
      {Verdict::kSysopLine, SysopLine::kUnreadable,
       "PCBoard.DAT line 8 (the sysop level) cannot be read"},
      {Verdict::kOnline, SysopLine::kNone, "user is online at node 3"},
      {Verdict::kLoggingIn, SysopLine::kNone, "a caller is logging in at node 3"},
  };
  for (const auto& row : rows) {
    Judgement j;
    j.verdict = row.verdict;
    j.sysop = row.sysop;
    j.level = 110;
    j.node = 3;
    j.target.users_record = 12;
    EXPECT_EQ(guard_clause(j, "puts it back"), row.clause);
  }
}

}  // namespace
}  // namespace orvane::test
