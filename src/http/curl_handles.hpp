// Internal to http/: owners of libcurl's handles and strings.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace zv::http::detail {

// Deleter for a std::unique_ptr that owns a libcurl easy handle; curl_easy_cleanup releases the
// handle.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
// Frees a whole header list built with curl_slist_append in one call, so the owner holds only its
// first node.
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Text that libcurl allocates goes back through curl_free, never through free or delete.
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

using CurlUrl = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

}  // namespace zv::http::detail
