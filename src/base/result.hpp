// The one error channel of the agent: a value or one plain error text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zv {

// Every failure that can reach the page is one plain text (a snake_case code, a code with an
// HTTP status, or a lower layer's message passed on unchanged).
using ErrorText = std::string;

template <class T>
using Result = std::expected<T, ErrorText>;

inline std::unexpected<ErrorText> fail(ErrorText text) {
  return std::unexpected<ErrorText>(std::move(text));
}

}  // namespace zv
