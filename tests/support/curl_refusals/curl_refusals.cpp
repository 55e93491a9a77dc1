// Preloaded (LD_PRELOAD): curl_easy_setopt answers CURLE_UNKNOWN_OPTION, as a libcurl older than the
// option does, for each option named in ZV_REFUSE_CURL_OPTIONS ("CURLOPT_PREREQFUNCTION,CURLOPT_PREREQDATA";
// read at every call); every other option goes to libcurl unchanged. With ZV_REFUSED_CURL_OPTIONS_LOG
// naming a file, each refusal appends a line with the option's name there ("CURLOPT_PREREQFUNCTION"), so
// a test can tell that requests go on being refused. Processes that never load libcurl are untouched.
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

using OptionById = const curl_easyoption* (*)(CURLoption);

// One write per line with O_APPEND: the lines of threads that refuse at once never mix. A record that
// fails is told on stderr; the request is refused all the same.
void record_refusal(CURLoption option) {
  const char* path = std::getenv("ZV_REFUSED_CURL_OPTIONS_LOG");
  if (!path || !*path) return;
  static const auto by_id = reinterpret_cast<OptionById>(::dlsym(RTLD_NEXT, "curl_easy_option_by_id"));
  const curl_easyoption* known = by_id ? by_id(option) : nullptr;
  char line[128];
  const int length = known ? std::snprintf(line, sizeof line, "CURLOPT_%s\n", known->name)
                           : std::snprintf(line, sizeof line, "option %d\n", static_cast<int>(option));
  if (length < 0 || static_cast<size_t>(length) >= sizeof line) {
    std::fprintf(stderr, "curl_refusals: the refusal of option %d does not fit a line\n", static_cast<int>(option));
    return;
  }
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "curl_refusals: cannot open %s: %s\n", path, std::strerror(errno));
    return;
  }
  const ssize_t written = ::write(fd, line, static_cast<size_t>(length));
  if (written != length) {
    std::fprintf(stderr, "curl_refusals: %s got %zd of %d bytes: %s\n", path, written, length,
                 written < 0 ? std::strerror(errno) : "a short write");
  }
  if (::close(fd) != 0) std::fprintf(stderr, "curl_refusals: closing %s: %s\n", path, std::strerror(errno));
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
  if (refused(option)) {
    // The caller sees libcurl's answer only, errno untouched by the record.
    const int saved_errno = errno;
    record_refusal(option);
    errno = saved_errno;
    return CURLE_UNKNOWN_OPTION;
  }
  static const auto real = reinterpret_cast<SetOption>(::dlsym(RTLD_NEXT, "curl_easy_setopt"));
  if (!real) return CURLE_FAILED_INIT;
  return real(easy, option, value);
}
