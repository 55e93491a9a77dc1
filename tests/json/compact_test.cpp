// The compact writer: no blanks, UTF-8 as it is, and broken UTF-8 repaired by the one rule
// wherever it sits, instead of failing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/compact.hpp"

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

}  // namespace
}  // namespace zv::json
