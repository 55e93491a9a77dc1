// The compact writer: no blanks, UTF-8 as it is, and broken UTF-8 repaired by the one rule
// wherever it sits, instead of failing; a strict reader's document written back as it was read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/compact.hpp"
#include "json/limits.hpp"
#include "json/value.hpp"

namespace zv::json {
namespace {

TEST(Compact, WritesWithoutBlanksAndRepairsBrokenText) {
  struct Case {
    const char* name;
    nlohmann::json value;
    std::string text;
  };
  const Case cases[] = {
      {"sorted object", nlohmann::json{{"b", 1}, {"a", {true, nullptr, 2.5}}}, R"({"a":[true,null,2.5],"b":1})"},
      {"non-ASCII as it is", nlohmann::json("\xC3\xA9t\xC3\xA9 \"x\"\n"), "\"\xC3\xA9t\xC3\xA9 \\\"x\\\"\\n\""},
      {"broken start of a character", nlohmann::json("a\xE2\x82" "b"), "\"a\xEF\xBF\xBD" "b\""},
      {"stray bytes", nlohmann::json("a\x80\x80"), "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"broken text deep inside", nlohmann::json{{"k", {{"l", {1, "\xFF"}}}}}, "{\"k\":{\"l\":[1,\"\xEF\xBF\xBD\"]}}"},
      {"broken key", nlohmann::json{{"\xE2\x82", "v"}}, "{\"\xEF\xBF\xBD\":\"v\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.value), c.text) << c.name;
}

TEST(Compact, OrderedObjectsKeepTheirOrder) {
  EXPECT_EQ(compact(nlohmann::ordered_json{{"version", "1.0.0"}, {"notes", "\xE2\x82"}}),
            "{\"version\":\"1.0.0\",\"notes\":\"\xEF\xBF\xBD\"}");
}

// What the bridge hands on as a call's arguments: the same members in the same order, each number
// of the kind it was written, so the arguments reader sees what the page sent.
TEST(Compact, WritesADocumentBackAsItWasRead) {
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  const std::string page_deep = std::string(limits::page_message.max_depth, '[') +
                                std::string(limits::page_message.max_depth, ']');
  const Case cases[] = {
      {"members in order, repeated keys kept", R"({ "b" : 1, "a" : [true, null], "b" : "x" })",
       R"({"b":1,"a":[true,null],"b":"x"})"},
      {"numbers keep their kind", "[5.0, 1e3, -0.5, 18446744073709551615, -9223372036854775808, 0]",
       "[5.0,1000.0,-0.5,18446744073709551615,-9223372036854775808,0]"},
      {"escapes as the standard wants them", R"(["\u00e9\"\n\/\u0001", "\ud83d\ude00"])",
       "[\"\xC3\xA9\\\"\\n/\\u0001\",\"\xF0\x9F\x98\x80\"]"},
      {"empty containers", R"({"a":{},"b":[[]],"c":[{}],"":""})", R"({"a":{},"b":[[]],"c":[{}],"":""})"},
      {"a scalar alone", R"("x")", R"("x")"},
      {"nesting at the page's depth", page_deep, page_deep},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text, limits::page_message);
    ASSERT_TRUE(value) << c.name << ": " << value.error();
    const std::string written = compact(*value);
    EXPECT_EQ(written, c.written) << c.name;
    EXPECT_EQ(parse(written, limits::page_message), value) << c.name << ": reads back the same";
  }
  EXPECT_EQ(compact(Value(Object{Member{"k\xE2\x82", Value(Array{Value(std::string("a\xFF"))})}})),
            "{\"k\xEF\xBF\xBD\":[\"a\xEF\xBF\xBD\"]}")
      << "broken UTF-8 of a value built in code is repaired";
}

}  // namespace
}  // namespace zv::json
