/*
 * Checks that base64_decode accepts only standard, padded, canonical base64 and gives a fixed
 * message for each kind of rejection. Each case expects either the decoded bytes or the exact
 * message. A symbol outside the alphabet reports its byte and offset: space is 32 at offset 2 in
 * QU JD. A length leaving one symbol over reports that length. Bad padding reports Invalid
 * padding. A last symbol with nonzero unused bits is refused, as J (index 9, low bits 01) in QUJ=.
 */
#include <gtest/gtest.h>

#include "updater/base64.hpp"

namespace zv::updater {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string decoded;  // when error is empty
  std::string error;
};

TEST(Base64, DecodesStrictlyWithTheDecodersMessages) {
  const Case cases[] = {
      {"empty", "", "", ""},
      {"one byte", "QQ==", "A", ""},
      {"two bytes", "QUI=", "AB", ""},
      {"three bytes", "QUJD", "ABC", ""},
      {"all alphabet", "+/+/", "\xfb\xff\xbf", ""},
      {"blank inside", "QU JD", "", "Invalid symbol 32, offset 2."},
      {"url-safe symbol", "QU-D", "", "Invalid symbol 45, offset 2."},
      {"line feed at end", "QUJD\n", "", "Invalid symbol 10, offset 4."},
      {"padding inside", "QQ==QUJD", "", "Invalid symbol 61, offset 2."},
      {"one symbol left", "QUJDR", "", "Invalid input length: 5"},
      {"one symbol left, padded", "QUJDR===", "", "Invalid input length: 5"},
      {"padding missing", "QQ", "", "Invalid padding"},
      {"padding short", "QQ=", "", "Invalid padding"},
      {"padding extra", "QUI==", "", "Invalid padding"},
      {"padding alone", "====", "", "Invalid padding"},
      {"stray bits, two bytes", "QUJ=", "", "Invalid last symbol 74, offset 2."},
      {"stray bits, one byte", "QR==", "", "Invalid last symbol 82, offset 1."},
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
      EXPECT_EQ(*decoded, c.decoded) << c.name;
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.name;
      EXPECT_EQ(decoded.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace zv::updater
