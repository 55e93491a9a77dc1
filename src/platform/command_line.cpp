// Only OS-independent code here.
#include "platform/command_line.hpp"

namespace zv::platform {

std::string quote_windows_argument(std::string_view argument, Quoting quoting) {
  // An empty argument is always quoted, since nothing else would mark it as an argument.
  if (quoting == Quoting::when_needed && !argument.empty() &&
      argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes matter only before a quote: there they are doubled and one more escapes the
    // quote, so a\"b becomes "a\\\"b".
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so the closing quote stays unescaped.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace zv::platform
