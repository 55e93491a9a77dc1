// The reader rule for outside JSON: a text over its size is refused before it is read, nesting
// over its depth as soon as the parser reaches it; brackets inside strings are no nesting.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/limits.hpp"
#include "json/value.hpp"

namespace zv::json {
namespace {

std::string arrays(std::size_t depth, std::string_view inside = "") {
  return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

// {"a":{"a":…{}}} with `depth` objects.
std::string objects(std::size_t depth) {
  std::string out;
  for (std::size_t i = 1; i < depth; ++i) out += R"({"a":)";
  return out + "{}" + std::string(depth - 1, '}');
}

// Objects and arrays by turns, `depth` in all: {"a":[{"a":[…]}]}.
std::string mixed(std::size_t depth) {
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    const bool object = i % 2 == 0;
    open += object ? (i + 1 < depth ? R"({"a":)" : "{") : "[";
    close.insert(0, object ? "}" : "]");
  }
  return open + close;
}

// A JSON string of exactly `bytes` bytes, quotes included.
std::string string_of(std::size_t bytes) { return "\"" + std::string(bytes - 2, 'x') + "\""; }

constexpr Limits small{.max_depth = 4, .max_bytes = 64};

TEST(ReaderLimits, DepthAndSizeAtAndOverTheLimit) {
  struct Case {
    const char* name;
    Limits limits;
    std::string text;
    const char* error;  // nullptr: accepted
  };
  const char* too_deep = "JSON nested deeper than 4 levels";
  const char* too_long = "JSON text longer than 64 bytes";
  const Case cases[] = {
      {"arrays at the depth", small, arrays(4), nullptr},
      {"arrays one over", small, arrays(5), too_deep},
      {"objects at the depth", small, objects(4), nullptr},
      {"objects one over", small, objects(5), too_deep},
      {"arrays inside objects at the depth", small, mixed(4), nullptr},
      {"arrays inside objects one over", small, mixed(5), too_deep},
      {"only the deepest branch counts", small, "[[],[[[]]],{},[1,[2,[3]]]]", nullptr},
      {"one deep branch among shallow ones", small, "[[],[[[[]]]],{}]", too_deep},
      {"many containers side by side", small, "[[],[],[],[],[],[],[],[],[],[],[],[]]", nullptr},
      {"brackets inside a string are no nesting", small, R"(["[[[[[[{{{{{{]]]]]]}}}}}}"])", nullptr},
      {"an escaped quote does not end the string", small, R"(["\"[[[[[[[[[[[[\\"])", nullptr},
      {"a deep key is no nesting", small, R"({"[[[[[[[[[[[[":1})", nullptr},
      {"a scalar is depth 0", Limits{.max_depth = 0, .max_bytes = 64}, "17", nullptr},
      {"no container at depth 0", Limits{.max_depth = 0, .max_bytes = 64}, "[]",
       "JSON nested deeper than 0 levels"},
      {"refused on reaching the depth, before the rest is read", small, "[[[[[ not JSON", too_deep},
      {"size at the limit", small, string_of(64), nullptr},
      {"size one over", small, string_of(65), too_long},
      {"blanks count toward the size", small, "[1]" + std::string(62, ' '), too_long},
      {"size judged before the syntax", small, std::string(65, '{'), too_long},
      {"a message 100,000 levels deep", limits::page_message,
       R"({"cmd":"x","args":{"value":)" + arrays(100'000) + "}}", "JSON nested deeper than 32 levels"},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text, c.limits);
    if (!c.error) {
      EXPECT_TRUE(value) << c.name << ": " << value.error();
    } else {
      ASSERT_FALSE(value) << c.name;
      EXPECT_EQ(value.error(), c.error) << c.name;
    }
  }
}

// Each kind of outside input at its own limits: the deepest and the longest text pass, one more
// level or one more byte is refused.
TEST(ReaderLimits, EachKindOfInputAtItsLimits) {
  const std::pair<const char*, Limits> kinds[] = {
      {"page message", limits::page_message},       {"service reply", limits::service_reply},
      {"Syncthing reply", limits::syncthing_reply}, {"manifest", limits::manifest},
      {"config.json", limits::config_file},
  };
  for (const auto& [name, limits] : kinds) {
    EXPECT_TRUE(parse(arrays(limits.max_depth), limits)) << name;
    EXPECT_FALSE(parse(arrays(limits.max_depth + 1), limits)) << name;
    EXPECT_TRUE(parse(string_of(limits.max_bytes), limits)) << name;
    EXPECT_FALSE(parse(string_of(limits.max_bytes + 1), limits)) << name;
  }
}

}  // namespace
}  // namespace zv::json
