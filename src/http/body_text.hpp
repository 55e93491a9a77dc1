// A reply body as the short prefix that an error text quotes.
#pragma once

#include <string>
#include <string_view>

namespace zv::http {

// The body as UTF-8 text (each invalid sequence replaced by U+FFFD), cut to at most
// quoted_body_limit bytes on a character boundary, so a peer cannot make an error text (and the
// page that shows it) as long as its reply.
std::string quoted_body(std::string_view bytes);

}  // namespace zv::http
