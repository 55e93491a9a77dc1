// The custom secure scheme that serves the embedded page files with their policy header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/builtin_config.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace zv::shell::gtk {

inline constexpr const char* page_scheme = "zirora";
inline constexpr const char* page_origin = "zirora://app";

// What the scheme answers for one request path (already percent-decoded).
struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;  // only for .html pages
};

PageResponse page_response(const config::BuiltInConfig& config, std::string_view path);

// `config` must outlive the context.
void register_page_scheme(WebKitWebContext* context, const config::BuiltInConfig& config);

}  // namespace zv::shell::gtk
