// The redirect rule, on libcurl's URL parser (the one that follows the redirect).
#include "http/redirect_rule.hpp"

#include <optional>
#include <string>

#include "http/curl_handles.hpp"

namespace zv::http {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(CURLU* url) {
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK) return std::nullopt;
    detail::CurlString owned(raw);
    return std::string(raw);
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // A URL that lacks any of the three parts gives no origin, and redirect_allowed then refuses it.
  if (!scheme || !host || !port) return std::nullopt;
  // Only ASCII letters are lowered, so "Example.COM" equals "example.com"; every other byte is
  // kept as it is.
  for (auto& c : *host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return Origin{*scheme, *host, *port};
}

}  // namespace

bool redirect_allowed(std::string_view from, std::string_view location, bool carries_secret) {
  detail::CurlUrl url(curl_url());
  if (!url) return false;
  const std::string from_text(from);
  if (curl_url_set(url.get(), CURLUPART_URL, from_text.c_str(), 0) != CURLUE_OK) return false;
  auto before = origin_of(url.get());
  // Set on a handle that holds a URL, a relative location is resolved against it.
  const std::string location_text(location);
  if (!before || curl_url_set(url.get(), CURLUPART_URL, location_text.c_str(), 0) != CURLUE_OK) return false;
  auto after = origin_of(url.get());
  if (!after) return false;
  // This holds with or without a secret; the opposite step, http to https, passes this line.
  if (before->scheme == "https" && after->scheme != "https") return false;
  return !carries_secret || *before == *after;
}

}  // namespace zv::http
