// Reading, writing and ordering of semantic versions.
#include "base/version.hpp"

#include <algorithm>
#include <limits>

namespace zv {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

std::string quoted_char(char c) { return std::string("'") + c + "'"; }

// Reads a run of ASCII digits and leaves pos after it; what names the part in each error text.
// Zero digits fail: at the end of input as an unexpected end, otherwise naming the character
// found.
Result<std::uint64_t> read_number(std::string_view text, std::size_t& pos, const char* what) {
  std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  if (pos == start) {
    if (start == text.size()) {
      return fail(std::string("unexpected end of input while parsing ") + what);
    }
    return fail("unexpected character " + quoted_char(text[start]) + " while parsing " + what);
  }
  // A number may be a lone 0 but may not start with 0: "0" passes and "01" fails.
  if (text[start] == '0' && pos - start > 1) {
    return fail(std::string("invalid leading zero in ") + what);
  }
  std::uint64_t value = 0;
  for (std::size_t i = start; i < pos; ++i) {
    auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // The check comes before the multiplication so the value never wraps: 18446744073709551615 is
    // accepted, but 18446744073709551616 fails at its last digit, since 1844674407370955161
    // exceeds (max - 6) / 10.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return fail(std::string("value of ") + what + " exceeds u64::MAX");
    }
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers up to `stop` (or the end).
Result<std::vector<std::string>> read_identifiers(std::string_view text, std::size_t& pos, char stop,
                                                  const char* what, bool numeric_rule) {
  // pos is left on the stop character without taking it, so the caller sees '+' next; numeric_rule
  // bans leading zeros in all-digit identifiers, which the pre-release part applies and the build
  // part does not.
  std::vector<std::string> out;
  while (true) {
    std::size_t start = pos;
    while (pos < text.size() && is_ident_char(text[pos])) ++pos;
    std::string_view ident = text.substr(start, pos - start);
    // An empty segment comes from "1.0.0-", "1.0.0-a..b" or "1.0.0-+b"; a disallowed character in
    // its place, as in "1.0.0-!", is reported as that character instead.
    if (ident.empty()) {
      if (pos < text.size() && text[pos] != '.' && text[pos] != stop) {
        return fail("unexpected character " + quoted_char(text[pos]) + " while parsing " + what);
      }
      return fail(std::string("empty identifier segment in ") + what);
    }
    // Under the rule, "01" fails while "0", "10" and "01a" pass.
    if (numeric_rule && ident.size() > 1 && ident[0] == '0' && all_digits(ident)) {
      return fail(std::string("invalid leading zero in ") + what);
    }
    out.emplace_back(ident);
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      continue;
    }
    // Any other character after an identifier, such as the '_' in "1.0.0-a_b", fails here.
    if (pos < text.size() && text[pos] != stop) {
      return fail("unexpected character " + quoted_char(text[pos]) + " while parsing " + what);
    }
    return out;
  }
}

Result<void> expect_dot(std::string_view text, std::size_t& pos, const char* after) {
  if (pos == text.size()) {
    return fail(std::string("unexpected end of input while parsing ") + after);
  }
  if (text[pos] != '.') {
    return fail("unexpected character " + quoted_char(text[pos]) + " after " + after);
  }
  ++pos;
  return {};
}

// Numeric identifiers below alphanumeric ones; numbers by value (then by written length, so
// "01" and "1" in build metadata still have an order), others byte by byte.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Ordering digit strings by stripped length and then by text compares numbers of any length
    // without converting them: "10" is above "9", and "007" equals "7" in value but ranks above it
    // by its longer written form.
    auto strip = [](std::string_view s) {
      std::size_t i = s.find_first_not_of('0');
      return i == std::string_view::npos ? std::string_view{} : s.substr(i);
    };
    std::string_view sa = strip(a), sb = strip(b);
    if (auto c = sa.size() <=> sb.size(); c != 0) return c;
    if (auto c = sa.compare(sb) <=> 0; c != 0) return c;
    return a.size() <=> b.size();
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// The lists are compared one identifier at a time; when one is a prefix of the other the shorter
// ranks lower, so "alpha" is below "alpha.1".
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

}  // namespace

// Reads major.minor.patch, then an optional '-' pre-release part and an optional '+' build part,
// in that order; each error passes on the text of the step that failed.
Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  Version v;
  std::size_t pos = 0;
  auto major = read_number(text, pos, "major version number");
  if (!major) return fail(major.error());
  if (auto dot = expect_dot(text, pos, "major version number"); !dot) return fail(dot.error());
  auto minor = read_number(text, pos, "minor version number");
  if (!minor) return fail(minor.error());
  if (auto dot = expect_dot(text, pos, "minor version number"); !dot) return fail(dot.error());
  auto patch = read_number(text, pos, "patch version number");
  if (!patch) return fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    auto pre = read_identifiers(text, pos, '+', "pre-release identifier", true);
    if (!pre) return fail(pre.error());
    v.pre = std::move(*pre);
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    // With '\0' as the stop, build metadata runs to the end of the text; the check below catches
    // anything left over.
    auto build = read_identifiers(text, pos, '\0', "build metadata", false);
    if (!build) return fail(build.error());
    v.build = std::move(*build);
  }
  if (pos < text.size()) {
    return fail("unexpected character " + quoted_char(text[pos]) + " after patch version number");
  }
  return v;
}

// Text that parse_version accepts comes back unchanged, since numbers never keep leading zeros and
// identifiers are stored as written.
std::string to_string(const Version& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + join(v.pre);
  if (!v.build.empty()) out += "+" + join(v.build);
  return out;
}

// The core numbers decide first; with equal cores "1.0.0-rc.1" is below "1.0.0", and after that
// the pre-release identifiers decide.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // Build metadata decides last, so "1.0.0+a" and "1.0.0+b" are ordered and not equal.
  return compare_identifiers(a.build, b.build);
}

// Equality follows the ordering, so build metadata counts toward it as well.
bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

}  // namespace zv
