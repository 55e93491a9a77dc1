// A service's base URL as every request joins a path to it.
#pragma once

#include <string>
#include <string_view>

namespace zv::http {

// The base with every trailing "/" removed, so "x/" and "x//" give the same URLs as "x".
std::string trim_base(std::string_view base);

}  // namespace zv::http
