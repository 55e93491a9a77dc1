// The HTTP status text that error texts carry: "401 Unauthorized".
#pragma once

#include <string>

namespace zv::http {

// The three-digit code, one blank and the reason phrase; a code without a phrase gets
// "<unknown status code>" in its place ("599 <unknown status code>").
std::string status_text(int status);

}  // namespace zv::http
