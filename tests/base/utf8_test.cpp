// The one UTF-8 rule: which bytes are text, and how each broken sequence is repaired.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace zv {
namespace {

// The UTF-8 encoding of U+FFFD, the replacement character that each broken sequence turns into.
const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8, EachInvalidSequenceBecomesOneReplacement) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string repaired;
  };
  // A multi-byte start cut short, whether by the end, a letter or another start, collapses into
  // one replacement. Each byte of an overlong form, a surrogate, a value above U+10FFFF or a
  // never-leading byte becomes its own replacement.
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii", "abc", "abc"},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"nul is text", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"start of three bytes before a letter", "a\xE2\x82" "b", "a" + fffd + "b"},
      {"start of three bytes at the end", "a\xE2\x82", "a" + fffd},
      {"start of four bytes before a letter", "\xF0\x9F\x98" "b", fffd + "b"},
      {"start of three bytes before another start", "\xE2\x82\xE2\x82\xAC", fffd + "\xE2\x82\xAC"},
      {"lone continuation bytes", "a\x80\xBF" "b", "a" + fffd + fffd + "b"},
      {"overlong two bytes", "\xC0\xAF", fffd + fffd},
      {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"never a lead byte", "\xF5\xFF" "a", fffd + fffd + "a"},
      {"largest", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired) << c.name;
    // A string counts as valid exactly when repairing leaves it unchanged, so one table checks
    // both functions.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.repaired == c.bytes) << c.name;
    // Whatever the input, the repaired text must pass the validity check.
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes))) << c.name;
  }
}

}  // namespace
}  // namespace zv
