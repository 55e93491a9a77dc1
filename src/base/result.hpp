// The one error channel of the agent: a value or one plain error text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zv {

// Every failure that can reach the page is one plain text (a snake_case code, a code with an
// HTTP status, or a lower layer's message passed on unchanged).
using ErrorText = std::string;

// std::expected that may not be dropped: every build treats an unused Result as an error
// (-Werror=unused-result), so each failure is handled, passed on, or dropped on purpose with (void).
template <class T>
class [[nodiscard]] Result : public std::expected<T, ErrorText> {
 public:
  using Plain = std::expected<T, ErrorText>;
  using Plain::Plain;
  Result(Plain plain) : Plain(std::move(plain)) {}

  // Compares as std::expected does (std's own == would take a right-hand Result for a value).
  template <class U>
  friend bool operator==(const Result& left, const U& right) {
    if constexpr (requires { typename U::Plain; }) {
      return static_cast<const Plain&>(left) == static_cast<const typename U::Plain&>(right);
    } else {
      return static_cast<const Plain&>(left) == right;
    }
  }
};

inline std::unexpected<ErrorText> fail(ErrorText text) {
  return std::unexpected<ErrorText>(std::move(text));
}

}  // namespace zv
