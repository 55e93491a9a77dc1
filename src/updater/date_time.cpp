/*
 * Validates an RFC 3339 timestamp without producing a value. Reader is a cursor that consumes
 * fixed-width digit fields and single literal characters from left to right, and each failure
 * names the component where it happened. check_rfc3339 drives the reader in format order,
 * range-checks each field through ranged, checks the day against days_in_month, and finally
 * requires that all the input has been consumed.
 */
#include "updater/date_time.hpp"

#include <string>

namespace zv::updater {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // It reads exactly count digits, so "2024-1-05" fails on the month, since its second position
  // holds '-'; at most four digits are read, so value cannot overflow.
  Result<int> digits(std::size_t count, const char* component) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') {
        return fail(std::string("the '") + component + "' component could not be parsed");
      }
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }
  // Any single character of accepted is allowed; for example, "Tt" takes either case of the
  // separator.
  Result<void> literal(std::string_view accepted) {
    if (pos_ >= text_.size() || accepted.find(text_[pos_]) == std::string_view::npos) {
      return fail("a character literal was not valid");
    }
    ++pos_;
    return {};
  }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool at_end() const { return pos_ == text_.size(); }
  void skip() { ++pos_; }
  bool digit_here() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// A parse failure passes through unchanged, so its message still says "could not be parsed" rather
// than "out of range".
Result<int> ranged(Result<int> value, int low, int high, const char* component) {
  if (!value) return value;
  if (*value < low || *value > high) {
    return fail(std::string("the '") + component + "' component is out of range");
  }
  return value;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // days is indexed with month - 1, so month must be in 1..12; check_rfc3339 calls this only after
  // ranged has checked the month.
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

Result<void> check_rfc3339(std::string_view text) {
  Reader r(text);
  auto year = r.digits(4, "year");
  if (!year) return fail(year.error());
  if (auto lit = r.literal("-"); !lit) return lit;
  auto month = ranged(r.digits(2, "month"), 1, 12, "month");
  if (!month) return fail(month.error());
  if (auto lit = r.literal("-"); !lit) return lit;
  auto day = ranged(r.digits(2, "day"), 1, 31, "day");
  if (!day) return fail(day.error());
  // "2023-02-29" passes the 1..31 check but fails here, because 29 > 28 in a non-leap year.
  if (*day > days_in_month(*year, *month)) return fail("the 'day' component is out of range");
  if (auto lit = r.literal("Tt"); !lit) return lit;
  if (auto v = ranged(r.digits(2, "hour"), 0, 23, "hour"); !v) return fail(v.error());
  if (auto lit = r.literal(":"); !lit) return lit;
  if (auto v = ranged(r.digits(2, "minute"), 0, 59, "minute"); !v) return fail(v.error());
  if (auto lit = r.literal(":"); !lit) return lit;
  // Allowing 60 accepts a leap second at any time of day; nothing ties it to 23:59.
  if (auto v = ranged(r.digits(2, "second"), 0, 60, "second"); !v) return fail(v.error());
  if (r.peek('.')) {
    r.skip();
    // A '.' needs at least one digit after it; the number of fraction digits has no limit.
    if (!r.digit_here()) return fail("the 'subsecond' component could not be parsed");
    while (r.digit_here()) r.skip();
  }
  if (r.peek('Z') || r.peek('z')) {
    r.skip();
  } else {
    // The literal's own message is replaced, so a missing or wrong sign is reported against the
    // offset hour.
    if (auto lit = r.literal("+-"); !lit) return fail("the 'offset hour' component could not be parsed");
    if (auto v = ranged(r.digits(2, "offset hour"), 0, 23, "offset hour"); !v) return fail(v.error());
    if (auto lit = r.literal(":"); !lit) return lit;
    if (auto v = ranged(r.digits(2, "offset minute"), 0, 59, "offset minute"); !v) return fail(v.error());
  }
  // For example, "2024-01-05T10:00:00Z " fails here because of its trailing space.
  if (!r.at_end()) return fail("unexpected trailing characters; the end of input was expected");
  return {};
}

}  // namespace zv::updater
