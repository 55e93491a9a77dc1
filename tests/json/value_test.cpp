/*
 * Tests the strict reader parse and the Value it builds. One parameterized suite checks that only
 * standard JSON text is accepted, another that each number keeps the kind its writing and range
 * call for. Plain tests check that members keep their order with repeated keys, how find differs
 * from find_last, how escapes decode, and that error text leaves out the input. Every parse uses
 * the service-reply limits.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/value.hpp"

namespace zv::json {
namespace {

// accepted is whether parse should give a value; text is a std::string so a case can hold NUL
// bytes.
struct ParseCase {
  const char* name;
  std::string text;
  bool accepted;
};
// Test names carry the case name; the printout too.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }


class ParseTest : public testing::TestWithParam<ParseCase> {};

// Only acceptance is compared; the error text is printed to show why a case was refused.
TEST_P(ParseTest, AcceptsOnlyStrictJson) {
  const ParseCase& c = GetParam();
  auto value = parse(c.text, limits::service_reply);
  EXPECT_EQ(value.has_value(), c.accepted) << (value ? "accepted" : value.error());
}

// Refused cases include a leading byte order mark, a form feed as a blank, anything after the
// value (a NUL byte too), raw control characters in strings, and UTF-8 that is broken, overlong or
// encodes a surrogate. An escaped surrogate is accepted only when a high one is followed by a low
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    testing::Values(ParseCase{"object", R"({"a":1})", true}, ParseCase{"scalar_root", "17", true},
                    ParseCase{"blanks_around", " \t\r\n[1] \n", true},
                    ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", false},
                    ParseCase{"text_after_value", "{} x", false}, ParseCase{"second_value", "{}{}", false},
                    ParseCase{"line_comment", "{} // note", false},
                    ParseCase{"block_comment", "/* c */ {}", false},
                    ParseCase{"trailing_comma", "[1,]", false}, ParseCase{"single_quotes", "['a']", false},
                    ParseCase{"leading_zero", "01", false}, ParseCase{"nan", "NaN", false},
                    ParseCase{"form_feed_blank", "\f{}", false}, ParseCase{"empty", "", false},
                    ParseCase{"nul_after_value", std::string("{}\0", 3), false},
                    ParseCase{"nul_then_text", std::string("{}\0x", 4), false},
                    ParseCase{"raw_control_in_string", "\"a\tb\"", false},
                    ParseCase{"invalid_utf8_in_string", "\"\xC3\x28\"", false},
                    ParseCase{"overlong_utf8", "\"\xC0\xAF\"", false},
                    ParseCase{"utf8_surrogate", "\"\xED\xA0\x80\"", false},
                    ParseCase{"lone_high_surrogate_escape", R"("\ud800")", false},
                    ParseCase{"lone_low_surrogate_escape", R"("\udc00x")", false},
                    ParseCase{"paired_surrogates", R"("\ud83d\ude00")", true},
                    ParseCase{"non_ascii", "\"\xC3\xA9\xF0\x9F\x98\x80\"", true}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// kind is the Kind that parse should give the number.
struct NumberCase {
  const char* name;
  const char* text;
  Kind kind;
};
// Test names carry the case name; the printout too.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }


class NumberKindTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberKindTest, KeepsTheKindAsWritten) {
  auto value = parse(GetParam().text, limits::service_reply);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->kind(), GetParam().kind);
}

// A whole number from int64 min to max is integer, from 9223372036854775808 to
// 18446744073709551615 unsigned_integer, and floating beyond either end. Any fraction or exponent
// makes it floating, even 12.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberKindTest,
    testing::Values(NumberCase{"zero", "0", Kind::integer}, NumberCase{"negative", "-42", Kind::integer},
                    NumberCase{"int64_max", "9223372036854775807", Kind::integer},
                    NumberCase{"int64_min", "-9223372036854775808", Kind::integer},
                    NumberCase{"above_int64", "9223372036854775808", Kind::unsigned_integer},
                    NumberCase{"uint64_max", "18446744073709551615", Kind::unsigned_integer},
                    NumberCase{"above_uint64", "18446744073709551616", Kind::floating},
                    NumberCase{"below_int64", "-9223372036854775809", Kind::floating},
                    NumberCase{"fraction", "12.0", Kind::floating}, NumberCase{"exponent", "1e3", Kind::floating},
                    NumberCase{"negative_exponent", "-5E-1", Kind::floating}),
    [](const testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

// An object is a sequence of members, not a map. Both top-level "b" members stay, at positions 0
// and 2, and the "b" inside "c" is not counted at the top level. find gives the first match and
// find_last the last; both give nullptr when no key matches.
TEST(Value, KeepsMembersInOrderWithRepeatedKeys) {
  auto value = parse(R"({"b":1,"a":"x","b":[true,null],"c":{"b":2}})", limits::service_reply);
  ASSERT_TRUE(value);
  const Object* object = value->as_object();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->size(), 4u);
  EXPECT_EQ((*object)[0].key, "b");
  EXPECT_EQ((*object)[1].key, "a");
  EXPECT_EQ((*object)[2].key, "b");
  EXPECT_EQ((*object)[3].key, "c");
  EXPECT_EQ(*(*object)[0].value.as_int64(), 1);
  EXPECT_EQ((*object)[2].value, Value(Array{Value(true), Value()}));
  EXPECT_EQ(*value->find("b")->as_int64(), 1) << "find gives the first member";
  EXPECT_EQ(*value->find_last("b"), Value(Array{Value(true), Value()})) << "find_last gives the last member";
  EXPECT_EQ(value->find("missing"), nullptr);
  EXPECT_EQ(value->find_last("missing"), nullptr);
}

TEST(Value, StringsKeepEscapedContent) {
  auto value = parse(R"("a\u0000b\/\"\\\u00e9\ud83d\ude00")", limits::service_reply);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value->as_string(), std::string("a\0b/\"\\\xC3\xA9\xF0\x9F\x98\x80", 12));
}

// The refused text holds a secret-looking value and a stray word; neither may appear in the error,
// so the error text carries none of the input.
TEST(Value, ErrorTextDoesNotEchoTheInput) {
  auto value = parse(R"({"token":"s3cret" garbage})", limits::service_reply);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().find("s3cret"), std::string::npos) << value.error();
  EXPECT_EQ(value.error().find("garbage"), std::string::npos) << value.error();
}

}  // namespace
}  // namespace zv::json
