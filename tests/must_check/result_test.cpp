// Result under the must-check rule: every way the code builds, passes on and compares one still
// compiles, and compares as std::expected does.
#include <gtest/gtest.h>

#include <string>

#include "base/result.hpp"

namespace zv {
namespace {

// The defaulted == lets Result<Record> compare by value; id defaults to 0.
struct Record {
  int id = 0;
  bool operator==(const Record&) const = default;
};

Result<void> done() { return {}; }
Result<void> refused() { return fail("refused"); }
Result<int> count() { return 3; }
Result<Record> record() { return Record{7}; }
// Returning {} gives a Result holding a value-initialized Record, not a failure, so id reads 0.
Result<Record> empty_record() { return {}; }
Result<std::string> text() { return "abc"; }
Result<std::string> passed_on() { return text(); }
// A plain std::expected with an ErrorText error converts into Result.
Result<int> from_plain() { return std::expected<int, ErrorText>(4); }

TEST(Result, BuildsAndPassesOn) {
  (void)refused();  // dropped on purpose
  EXPECT_TRUE(done());
  EXPECT_EQ(refused().error(), "refused");
  EXPECT_EQ(record()->id, 7);
  EXPECT_EQ(empty_record()->id, 0);
  EXPECT_EQ(*passed_on(), "abc");
  EXPECT_EQ(*from_plain(), 4);
  Result<int> n = count();
  // A Result can be reassigned from a value to a failure and back.
  n = fail("later");
  EXPECT_EQ(n.error(), "later");
  n = 5;
  EXPECT_EQ(*n, 5);
}

// Comparisons follow std::expected. A value equals a like value, a failure equals another failure
// or an unexpected with the same text, and a value never equals a failure. Each outcome is stored
// first and compared in the loop, so the case name shows which one differs.
TEST(Result, ComparesAsExpected) {
  struct Case {
    const char* name;
    bool got;
    bool want;
  };
  const Case cases[] = {
      {"value, same", count() == 3, true},
      {"value, other", count() == 4, false},
      {"value on the left", 3 == count(), true},
      {"failure against a value", Result<int>(fail("x")) == 3, false},
      {"two values", count() == count(), true},
      {"value against failure", count() == Result<int>(fail("x")), false},
      {"two failures, same text", refused() == refused(), true},
      {"two failures, other text", refused() == Result<void>(fail("other")), false},
      {"failure against unexpected", refused() == fail("refused"), true},
      {"two voids", done() == done(), true},
      {"void against failure", done() != refused(), true},
      {"records", record() == record(), true},
      {"records, other", record() != empty_record(), true},
      {"text against string", text() == std::string("abc"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
}  // namespace zv
