/*
 * Tests record_fields, which takes a parsed value and a list of fields and gives one pointer per
 * field in field order, and the get_ readers, which accept only their own kind of value. Each text
 * is parsed under the service-reply limits first, and a parse failure stops the case, so
 * record_fields alone decides acceptance. In object form each field is found by key: unknown keys
 * are kept even when repeated, but a known key given twice or a required one missing is refused.
 * The object-or-array form also takes an array with exactly one element per field, in field order.
 */
#include <gtest/gtest.h>

#include <array>

#include "json/record.hpp"

namespace zv::json {
namespace {

// "id" and "name" are required by default; the false second member makes "note" optional.
constexpr std::array<Field, 3> fields{{{"id"}, {"name"}, {"note", false}}};

// form chooses whether an array may stand for the record; accepted is whether record_fields should
// give a value.
struct RecordCase {
  const char* name;
  const char* text;
  RecordForm form;
  bool accepted;
};
// Test names carry the case name; the printout too.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }


class RecordFieldsTest : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordFieldsTest, TakesEachFieldOnce) {
  const RecordCase& c = GetParam();
  auto value = parse(c.text, limits::service_reply);
  ASSERT_TRUE(value) << value.error();
  auto found = record_fields(*value, fields, c.form);
  EXPECT_EQ(found.has_value(), c.accepted) << (found ? "accepted" : found.error());
}

// The last argument names each generated test after its case name, so every case name must be a
// distinct identifier.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFieldsTest,
    testing::Values(
        RecordCase{"all_fields", R"({"id":1,"name":"a","note":"n"})", RecordForm::object, true},
        RecordCase{"optional_absent", R"({"name":"a","id":1})", RecordForm::object, true},
        RecordCase{"required_absent", R"({"id":1})", RecordForm::object, false},
        RecordCase{"required_repeated", R"({"id":1,"name":"a","id":2})", RecordForm::object, false},
        RecordCase{"optional_repeated", R"({"id":1,"name":"a","note":1,"note":2})", RecordForm::object, false},
        RecordCase{"unknown_repeated", R"({"x":1,"id":1,"x":{"id":3},"name":"a","x":[]})", RecordForm::object,
                   true},
        RecordCase{"array_refused_in_object_form", R"([1,"a",null])", RecordForm::object, false},
        RecordCase{"array_exact", R"([1,"a",null])", RecordForm::object_or_array, true},
        RecordCase{"array_short", R"([1,"a"])", RecordForm::object_or_array, false},
        RecordCase{"array_long", R"([1,"a",null,4])", RecordForm::object_or_array, false},
        RecordCase{"string_root", R"("id")", RecordForm::object_or_array, false},
        RecordCase{"null_root", "null", RecordForm::object, false}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// The members arrive out of field order and with an unknown "x", yet the result is indexed by
// field position.
TEST(RecordFields, GivesValuesInFieldOrder) {
  auto value = parse(R"({"note":"n","x":0,"name":"a","id":7})", limits::service_reply);
  ASSERT_TRUE(value);
  // The form is left to its default here, which takes an object.
  auto found = record_fields(*value, fields);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*(*found)[0]->as_int64(), 7);
  EXPECT_EQ(*(*found)[1]->as_string(), "a");
  EXPECT_EQ(*(*found)[2]->as_string(), "n");

  auto without = parse(R"({"id":7,"name":"a"})", limits::service_reply);
  auto found_without = record_fields(*without, fields);
  ASSERT_TRUE(found_without);
  // An absent optional field gives a null pointer, not a pointer to a null value.
  EXPECT_EQ((*found_without)[2], nullptr);
}

// Each row says which getters accept the parsed value. "1" is taken by both integer getters, "-1"
// only by get_int64, and the uint64 maximum only by get_uint64; a number written with a fraction
// or exponent, even 1.0 or 1e2, is refused by both. get_string_array takes an empty array but not
// one holding a number or null.
TEST(Getters, AcceptOnlyTheirOwnKind) {
  struct Row {
    const char* text;
    bool is_bool, is_string, is_int64, is_uint64, is_string_array;
  };
  const Row rows[] = {
      {"true", true, false, false, false, false},
      {R"("true")", false, true, false, false, false},
      {"1", false, false, true, true, false},
      {"-1", false, false, true, false, false},
      {"1.0", false, false, false, false, false},
      {"1e2", false, false, false, false, false},
      {"18446744073709551615", false, false, false, true, false},
      {"null", false, false, false, false, false},
      {R"(["a","b"])", false, false, false, false, true},
      {"[]", false, false, false, false, true},
      {R"(["a",1])", false, false, false, false, false},
      {R"(["a",null])", false, false, false, false, false},
      {"{}", false, false, false, false, false},
  };
  for (const Row& row : rows) {
    auto value = parse(row.text, limits::service_reply);
    ASSERT_TRUE(value) << row.text;
    EXPECT_EQ(get_bool(*value).has_value(), row.is_bool) << row.text;
    EXPECT_EQ(get_string(*value).has_value(), row.is_string) << row.text;
    EXPECT_EQ(get_int64(*value).has_value(), row.is_int64) << row.text;
    EXPECT_EQ(get_uint64(*value).has_value(), row.is_uint64) << row.text;
    EXPECT_EQ(get_string_array(*value).has_value(), row.is_string_array) << row.text;
  }
  // The lowest int64 still reads as signed, so the negative range reaches its full end.
  EXPECT_EQ(get_int64(*parse("-9223372036854775808", limits::service_reply)).value(), INT64_MIN);
  EXPECT_EQ(get_string_array(*parse(R"(["a","b"])", limits::service_reply)).value(),
            (std::vector<std::string>{"a", "b"}));
  // A getter's error is the invalid_type text, naming what it found and what it wanted.
  EXPECT_EQ(get_string(*parse("null", limits::service_reply)).error(), "invalid type: null, expected a string");
}

}  // namespace
}  // namespace zv::json
