// Internal to http/: the one way the client sets a libcurl option. A libcurl that does not know an
// option answers CURLE_UNKNOWN_OPTION and would then perform the request without it (without its
// peer check, its protocol list, its time limit), so the first refusal is kept and the request is
// not performed.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

#include "base/result.hpp"

namespace zv::http::detail {

// An option and the name that a refusal names it by.
struct CurlOption {
  CURLoption id;
  const char* name;
};

// ZV_CURL_OPTION(CURLOPT_URL): the option with its own name.
#define ZV_CURL_OPTION(option) ::zv::http::detail::CurlOption{option, #option}

// Sets the options of one request on one easy handle; after the first refusal it sets nothing more.
class CurlOptions {
 public:
  explicit CurlOptions(CURL* easy) : easy_(easy) {}

  // Value: what libcurl takes for that option (long, curl_off_t, a pointer or a callback).
  template <class Value>
  void set(CurlOption option, Value value) {
    if (refusal_) return;
    const CURLcode code = curl_easy_setopt(easy_, option.id, value);
    if (code != CURLE_OK) {
      refusal_ = std::string("libcurl refused option ") + option.name + " (" + curl_easy_strerror(code) + ")";
    }
  }

  // Fails with the first refusal, e.g. "libcurl refused option CURLOPT_PREREQFUNCTION (An unknown
  // option was passed in to libcurl)"; it names the option, never its value.
  Result<void> all_taken() const {
    if (refusal_) return fail(*refusal_);
    return {};
  }

 private:
  CURL* easy_;
  std::optional<ErrorText> refusal_;
};

}  // namespace zv::http::detail
