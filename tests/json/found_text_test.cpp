// The one writer of a found value's name, whatever the number's kind as written.
#include <gtest/gtest.h>

#include "json/found_text.hpp"

namespace zv::json {
namespace {

TEST(FoundText, NamesEachKindOfValue) {
  struct Case {
    const char* text;
    const char* found;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-7", "integer `-7`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"5.0", "floating point `5.0`"},
      {"1e3", "floating point `1000.0`"},
      {"2.5", "floating point `2.5`"},
      {"-0.5", "floating point `-0.5`"},
      {R"("x")", "string \"x\""},
      {"[1]", "sequence"},
      {R"({"a":1})", "map"},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text, limits::page_message);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(found_text(*value), c.found) << c.text;
  }
  EXPECT_EQ(invalid_type(*parse("5.0", limits::page_message), "a string"),
            "invalid type: floating point `5.0`, expected a string");
  EXPECT_EQ(invalid_type(Value(), "a map"), "invalid type: null, expected a map");
}

}  // namespace
}  // namespace zv::json
