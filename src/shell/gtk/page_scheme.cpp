// Serves PageAssets under zirora://app/, with the content type by extension and the composed CSP.
#include "shell/gtk/page_scheme.hpp"

#include <webkit2/webkit2.h>

namespace zv::shell::gtk {

namespace {

// The size check comes first so `substr` never gets a start past the end. An empty `tail` always
// matches.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Matching is case-sensitive on the suffix only, so "logo.PNG" or "page.htm" is served as
// application/octet-stream.
std::string content_type_for(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& config = *static_cast<const config::BuiltInConfig*>(user_data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A null path is treated as "". A null result from unescaping, which happens with an invalid
  // escape, becomes a 404 rather than a lookup.
  char* decoded = g_uri_unescape_string(raw_path ? raw_path : "", nullptr);
  const PageResponse page = decoded ? page_response(config, decoded) : PageResponse{404, "text/plain", "not found", {}};
  g_free(decoded);

  // g_bytes_new copies the body, so the stream does not depend on `page` once it goes out of
  // scope. The stream holds its own reference to the bytes and the response holds one to the
  // stream, so both local references can be dropped.
  GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  g_object_unref(stream);
  // Only two reason phrases exist: any status other than 200 is labelled "Not Found".
  webkit_uri_scheme_response_set_status(response, page.status, page.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (page.csp) soup_message_headers_append(headers, "Content-Security-Policy", page.csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

// A path missing from the assets gives a plain-text 404. Only paths ending in ".html" get a
// policy, composed from the configured CSP and that page's own hash sources.
PageResponse page_response(const config::BuiltInConfig& config, std::string_view path) {
  auto body = config.assets.get(path);
  if (!body) return {404, "text/plain", "not found", std::nullopt};
  PageResponse response{200, content_type_for(path), std::move(*body), std::nullopt};
  if (ends_with(path, ".html"))
    response.csp = config::compose_csp(config.security.csp, config.assets.hash_sources(path));
  return response;
}

void register_page_scheme(WebKitWebContext* context, const config::BuiltInConfig& config) {
  // `config` is passed by address and not copied, which is why it must outlive the context. The
  // const_cast exists only because the callback takes a plain pointer; `on_request` only reads
  // through it.
  webkit_web_context_register_uri_scheme(context, page_scheme, on_request,
                                         const_cast<config::BuiltInConfig*>(&config), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marking the scheme secure and CORS-enabled lets WebKit treat its pages like secure origins and
  // allow cross-origin requests to it.
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);
}

}  // namespace zv::shell::gtk
