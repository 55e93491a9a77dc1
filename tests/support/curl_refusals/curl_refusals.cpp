// Preloaded (LD_PRELOAD): curl_easy_setopt answers CURLE_UNKNOWN_OPTION, as a libcurl older than the
// option does, for each option named in ZV_REFUSE_CURL_OPTIONS ("CURLOPT_PREREQFUNCTION,CURLOPT_PREREQDATA";
// read at every call); every other option goes to libcurl unchanged. Processes that never load libcurl
// are untouched.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>
#include <string_view>

namespace {

using SetOption = CURLcode (*)(CURL*, CURLoption, ...);
using OptionByName = const curl_easyoption* (*)(const char*);

bool named(std::string_view name, CURLoption option) {
  constexpr std::string_view prefix = "CURLOPT_";
  if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  static const auto by_name = reinterpret_cast<OptionByName>(::dlsym(RTLD_NEXT, "curl_easy_option_by_name"));
  if (!by_name || name.empty() || name.size() >= 64) return false;
  char text[64] = {};
  name.copy(text, name.size());
  const curl_easyoption* found = by_name(text);
  return found && found->id == option;
}

bool refused(CURLoption option) {
  const char* list = std::getenv("ZV_REFUSE_CURL_OPTIONS");
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    if (named(rest.substr(0, comma), option)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// Tests look for this symbol to know that they run under the preload.
extern "C" {
int zv_test_curl_refusals_loaded = 1;
}

extern "C" CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  // On x86_64 every option's argument (long, curl_off_t, a pointer or a callback) is one
  // integer-class word, so it is forwarded as one.
  va_list args;
  va_start(args, option);
  void* value = va_arg(args, void*);
  va_end(args);
  if (refused(option)) return CURLE_UNKNOWN_OPTION;
  static const auto real = reinterpret_cast<SetOption>(::dlsym(RTLD_NEXT, "curl_easy_setopt"));
  if (!real) return CURLE_FAILED_INIT;
  return real(easy, option, value);
}
