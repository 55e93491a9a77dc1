// Windows command lines, as the C runtime and CommandLineToArgvW split them. Pure text rules
// (UTF-8 in, UTF-8 out: the quote and the backslash are never part of a multibyte sequence), so
// they are tested on any system.
#pragma once

#include <string>
#include <string_view>

namespace zv::platform {

enum class Quoting { always, when_needed };

// One argument: in double quotes, the backslashes before a quote (or before the closing quote)
// doubled and each quote escaped. `when_needed` leaves a non-empty argument without blanks or
// quotes as it is.
std::string quote_windows_argument(std::string_view argument, Quoting quoting = Quoting::always);

}  // namespace zv::platform
