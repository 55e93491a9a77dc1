/*
 * Pins the UTF-8 and UTF-16 conversions used for stored secrets. Encoding turns malformed UTF-8
 * into U+FFFD, and decoding from little-endian bytes refuses anything that is not whole, correctly
 * paired units.
 */
#include <gtest/gtest.h>

#include "creds/utf16.hpp"

namespace zv::creds {
namespace {

TEST(Utf16, EncodesLittleEndianWithSurrogatePairs) {
  EXPECT_EQ(utf8_to_utf16("aé€😀"), u"aé€😀");
  EXPECT_EQ(utf8_to_utf16("😀").size(), 2u);
  EXPECT_EQ(utf16le_bytes(u"a€"), (std::vector<std::uint8_t>{0x61, 0x00, 0xAC, 0x20}));
  // A byte that cannot start a character becomes a single U+FFFD.
  EXPECT_EQ(utf8_to_utf16("a\xFF" "b"), u"a\uFFFDb");
  // one replacement for the start of a character that breaks off, two for two stray bytes
  EXPECT_EQ(utf8_to_utf16("a\xE2\x82" "b"), u"a\uFFFDb");
  EXPECT_EQ(utf8_to_utf16("a\x80\x80" "b"), u"a\uFFFD\uFFFDb");
}

TEST(Utf16, DecodingRefusesOddLengthsAndUnpairedSurrogates) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> text;
  };
  // An empty input decodes to an empty text, not to nothing. An odd length, or any surrogate
  // without its partner in the right order, gives nullopt.
  const Row rows[] = {
      {"empty", {}, ""},
      {"ascii", {0x61, 0x00, 0x62, 0x00}, "ab"},
      {"pair", {0x3D, 0xD8, 0x00, 0xDE}, "😀"},
      {"nul_unit", {0x00, 0x00}, std::string(1, '\0')},
      {"odd_length", {0x61, 0x00, 0x62}, std::nullopt},
      {"lone_high_at_end", {0x61, 0x00, 0x3D, 0xD8}, std::nullopt},
      {"high_then_ascii", {0x3D, 0xD8, 0x61, 0x00}, std::nullopt},
      {"lone_low", {0x00, 0xDE, 0x61, 0x00}, std::nullopt},
      {"reversed_pair", {0x00, 0xDE, 0x3D, 0xD8}, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(utf8_from_utf16le(row.bytes), row.text) << row.name;
}

}  // namespace
}  // namespace zv::creds
