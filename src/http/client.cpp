// The libcurl wrapper. Every request is bounded by its client's Limits: time to connect, a
// minimum rate, a total deadline and a size for its replies, so a hung or flooding peer gives an
// error instead of holding its caller or the agent's memory. Redirects are followed by hand, up
// to 10 times, each judged by the redirect rule on the URL that libcurl resolved and that is then
// requested.
#include "http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "http/curl_handles.hpp"
#include "http/curl_options.hpp"
#include "http/proxy.hpp"
#include "http/redirect_rule.hpp"

namespace zv::http {
namespace {

using detail::CurlOptions;
using detail::CurlString;
using detail::CurlUrl;
using detail::EasyDeleter;
using detail::SlistDeleter;

// Every option the client sets is known to this libcurl (CURLOPT_PROTOCOLS_STR came last, in 7.85);
// one built against it may still meet an older library at run time, which refuses the option.
#if LIBCURL_VERSION_NUM < 0x075500
#error "the HTTP client needs libcurl 7.85 or newer"
#endif

// curl_global_init is not safe to run twice at once; a function-local static runs it once.
CURLcode init_curl_once() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  return init;
}

struct ParsedUrl {
  std::string url;  // normalised, as sent and as errors name it
  std::string scheme;
  std::string host;
};

std::optional<ParsedUrl> parse_url(const std::string& text) {
  CurlUrl handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl_url_get(handle.get(), which, &raw, 0) != CURLUE_OK) return std::nullopt;
    CurlString owned(raw);
    return std::string(raw);
  };
  auto url = part(CURLUPART_URL);
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!url || !scheme || !host || host->empty()) return std::nullopt;
  if (*scheme != "http" && *scheme != "https") return std::nullopt;
  return ParsedUrl{*url, *scheme, *host};
}

// Tells whether the final reply's body had begun when a transfer failed: a failure before
// that is a sending failure, one after it a body failure.
struct Progress {
  CURL* easy = nullptr;
  Keep keep = Keep::body;
  std::size_t max_reply = 0;
  std::size_t received = 0;  // heads and bodies of every reply so far, redirects included
  int status = 0;
  int locations = 0;  // Location headers of the reply being read
  bool in_body = false;
  bool keeping = false;  // the final reply's body is kept
  bool over_limit = false;
  std::string* body = nullptr;
  const PeerCheck* check_peer = nullptr;
  std::optional<ErrorText> peer_refused;

  // False once the replies have grown past the limit.
  bool count(std::size_t bytes) {
    received += bytes;
    over_limit = received > max_reply;
    return !over_limit;
  }
};

bool keeps(Keep keep, int status) {
  bool success = status >= 200 && status <= 299;
  switch (keep) {
    case Keep::body: return true;
    case Keep::success_body: return success;
    case Keep::failure_body: return !success;
    case Keep::nothing: return false;
  }
  return false;
}

bool is_location_header(std::string_view line) {
  constexpr std::string_view location = "location:";
  if (line.size() < location.size()) return false;
  for (std::size_t i = 0; i < location.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != location[i]) return false;
  }
  return true;
}

// Runs inside libcurl: returning less than the size given stops the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* progress = static_cast<Progress*>(user);
  std::string_view line(data, size * count);
  if (!progress->count(line.size())) return 0;
  if (line.starts_with("HTTP/")) {
    progress->in_body = false;
    progress->keeping = false;
    progress->locations = 0;
    progress->status = 0;
    if (auto blank = line.find(' '); blank != std::string_view::npos && blank + 4 <= line.size()) {
      std::from_chars(line.data() + blank + 1, line.data() + blank + 4, progress->status);
    }
  } else if (line == "\r\n" || line == "\n") {
    bool interim = progress->status >= 100 && progress->status < 200;
    // A redirect's body is received and dropped; send() decides whether to follow it.
    bool redirect = progress->status >= 300 && progress->status < 400 && progress->locations > 0;
    progress->in_body = !interim && !redirect;
    if (progress->in_body) progress->keeping = keeps(progress->keep, progress->status);
    // An announced length within the limit is reserved at once, so a large kept body (a
    // package) is not copied through every doubling of its buffer on the way.
    curl_off_t length = -1;
    if (progress->keeping && curl_easy_getinfo(progress->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && static_cast<std::size_t>(length) <= progress->max_reply) {
      try {
        progress->body->reserve(static_cast<std::size_t>(length));
      } catch (...) {
        return 0;
      }
    }
  } else if (is_location_header(line)) {
    ++progress->locations;
  }
  return size * count;
}

// Runs inside libcurl once the connection is there, before the request is written.
int on_connected(void* user, char* peer_ip, char* local_ip, int peer_port, int local_port) noexcept {
  auto* progress = static_cast<Progress*>(user);
  try {
    auto allowed = (*progress->check_peer)(ConnectionEnds{local_ip ? local_ip : "", local_port,
                                                          peer_ip ? peer_ip : "", peer_port});
    if (allowed) return CURL_PREREQFUNC_OK;
    progress->peer_refused = allowed.error();
  } catch (...) {
    progress->peer_refused = "the connection could not be checked";
  }
  return CURL_PREREQFUNC_ABORT;
}

// Runs inside libcurl: nothing may be thrown through it. A body over the limit, or too large
// for memory, stops the transfer (a body error).
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* progress = static_cast<Progress*>(user);
  if (!progress->count(size * count)) return 0;
  if (!progress->keeping) return size * count;
  try {
    progress->body->append(data, size * count);
  } catch (...) {
    return 0;
  }
  return size * count;
}

ErrorText with_url(std::string_view phrase, const std::string& url) {
  return std::string(phrase) + " for url (" + url + ")";
}

ErrorText transport_error(CURLcode code, const Progress& progress, const std::string& url) {
  if (progress.peer_refused) return *progress.peer_refused;
  if (progress.over_limit) return with_url("request or response body error", url);
  switch (code) {
    // The request's own URL was checked before sending; a bad one here is a reply's Location.
    case CURLE_URL_MALFORMAT:
      return with_url("error following redirect", url);
    case CURLE_READ_ERROR:
    case CURLE_FILESIZE_EXCEEDED:  // a Content-Length over the limit
      return with_url("request or response body error", url);
    default:
      return with_url(progress.in_body ? "request or response body error" : "error sending request", url);
  }
}

constexpr int max_redirects = 10;

// The method and body of the request that follows a redirect, as browsers do: a POST answered
// with 301 or 302, and anything but GET answered with 303, become a GET without a body.
struct Hop {
  Method method;
  const std::string* body;  // nullptr: none
};

Hop next_hop(const Hop& hop, int status) {
  bool to_get = ((status == 301 || status == 302) && hop.method == Method::post) ||
                (status == 303 && hop.method != Method::get);
  if (to_get) return Hop{Method::get, nullptr};
  return hop;
}

// Once send() returns, the handle keeps no pointer into its buffers (headers, body, progress); a
// reset keeps the connection cache and, unlike clearing an option, cannot be refused.
struct ResetOnReturn {
  CURL* easy;
  ~ResetOnReturn() { curl_easy_reset(easy); }
};

}  // namespace

struct Client::Impl {
  ClientOptions options;
  std::unique_ptr<CURL, EasyDeleter> easy;
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // A failed global init is answered by every send(); without it no handle is made.
  if (init_curl_once() == CURLE_OK) impl_->easy.reset(curl_easy_init());
}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Result<Response> Client::send(const Request& request) {
  auto parsed = parse_url(request.url);
  if (!parsed) return fail("builder error");
  if (const CURLcode init = init_curl_once(); init != CURLE_OK) {
    return fail(with_url(std::string("libcurl could not start (") + curl_easy_strerror(init) + ")", parsed->url));
  }
  if (!impl_ || !impl_->easy) return fail(with_url("builder error", parsed->url));
  CURL* easy = impl_->easy.get();
  const ClientOptions& options = impl_->options;
  const Limits& limits = options.limits;
  const bool carries_secret = request.carries_secret || request.basic_auth.has_value();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  auto header_safe = [](const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
  };
  for (const auto& [name, value] : request.headers) {
    // A line break in a name or value would add headers of the caller's input.
    if (name.empty() || !header_safe(name) || !header_safe(value) || name.find(':') != std::string::npos) {
      return fail(with_url("builder error", parsed->url));
    }
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    if (!add_header(value.empty() ? name + ";" : name + ": " + value)) {
      return fail(with_url("builder error", parsed->url));
    }
  }
  if (!header_safe(request.content_type)) return fail(with_url("builder error", parsed->url));
  std::unique_ptr<curl_slist, SlistDeleter> base_headers = std::move(headers);

  Response response;
  Progress progress;
  progress.easy = easy;
  progress.keep = request.keep;
  progress.max_reply = limits.max_reply;
  progress.body = &response.body;
  progress.check_peer = request.check_peer ? &request.check_peer : nullptr;
  const ResetOnReturn reset_on_return{easy};

  const auto deadline = std::chrono::steady_clock::now() + limits.total;
  ParsedUrl target = *parsed;
  Hop hop{request.method, request.body ? &*request.body : nullptr};
  for (int redirects = 0;; ++redirects) {
    // Reset keeps the connection cache, so one client reuses its connection. Every hop sets all
    // its options again, each checked: a redirect is never followed with fewer guards.
    curl_easy_reset(easy);
    CurlOptions hop_options(easy);
    hop_options.set(ZV_CURL_OPTION(CURLOPT_NOSIGNAL), 1L);
    hop_options.set(ZV_CURL_OPTION(CURLOPT_URL), target.url.c_str());
    hop_options.set(ZV_CURL_OPTION(CURLOPT_PROTOCOLS_STR), "http,https");
    // Redirects are followed below, after the rule has seen the URL libcurl resolved.
    hop_options.set(ZV_CURL_OPTION(CURLOPT_FOLLOWLOCATION), 0L);

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(with_url("error sending request", parsed->url));
    hop_options.set(ZV_CURL_OPTION(CURLOPT_CONNECTTIMEOUT_MS),
                    static_cast<long>(std::min(limits.connect, left).count()));
    hop_options.set(ZV_CURL_OPTION(CURLOPT_LOW_SPEED_LIMIT), static_cast<long>(limits.min_rate));
    hop_options.set(ZV_CURL_OPTION(CURLOPT_LOW_SPEED_TIME), static_cast<long>(limits.stall.count()));
    hop_options.set(ZV_CURL_OPTION(CURLOPT_TIMEOUT_MS), static_cast<long>(left.count()));
    // Refuses an announced length over the limit before its body; the callbacks count the rest.
    hop_options.set(ZV_CURL_OPTION(CURLOPT_MAXFILESIZE_LARGE), static_cast<curl_off_t>(limits.max_reply));

    // Set explicitly, so libcurl's own reading of the environment (which skips upper-case
    // HTTP_PROXY) never decides; "" means no proxy at all.
    ProxyChoice proxy = choose_proxy(target.scheme, target.host, process_env);
    hop_options.set(ZV_CURL_OPTION(CURLOPT_PROXY), proxy.proxy.c_str());
    hop_options.set(ZV_CURL_OPTION(CURLOPT_NOPROXY), proxy.no_proxy.c_str());
    // A proxy's answer to CONNECT is not the reply; it must not count as the start of a body.
    hop_options.set(ZV_CURL_OPTION(CURLOPT_SUPPRESS_CONNECT_HEADERS), 1L);

    if (!options.user_agent.empty()) hop_options.set(ZV_CURL_OPTION(CURLOPT_USERAGENT), options.user_agent.c_str());
    if (!options.ca_file.empty()) hop_options.set(ZV_CURL_OPTION(CURLOPT_CAINFO), options.ca_file.c_str());

    // Basic credentials through libcurl: sent at once; the redirect rule keeps them to this origin.
    if (request.basic_auth) {
      hop_options.set(ZV_CURL_OPTION(CURLOPT_HTTPAUTH), static_cast<long>(CURLAUTH_BASIC));
      hop_options.set(ZV_CURL_OPTION(CURLOPT_USERNAME), request.basic_auth->user.c_str());
      hop_options.set(ZV_CURL_OPTION(CURLOPT_PASSWORD), request.basic_auth->password.c_str());
    }

    switch (hop.method) {
      // A body makes libcurl send POST unless the method is named.
      case Method::get:
        hop_options.set(ZV_CURL_OPTION(CURLOPT_HTTPGET), 1L);
        if (hop.body) hop_options.set(ZV_CURL_OPTION(CURLOPT_CUSTOMREQUEST), "GET");
        break;
      case Method::post: hop_options.set(ZV_CURL_OPTION(CURLOPT_POST), 1L); break;
      case Method::put: hop_options.set(ZV_CURL_OPTION(CURLOPT_CUSTOMREQUEST), "PUT"); break;
      case Method::del: hop_options.set(ZV_CURL_OPTION(CURLOPT_CUSTOMREQUEST), "DELETE"); break;
    }
    const bool has_body = hop.body || hop.method == Method::post || hop.method == Method::put;
    headers.reset();
    bool headers_built = true;
    for (const curl_slist* line = base_headers.get(); line; line = line->next) {
      headers_built = headers_built && add_header(line->data);
    }
    if (has_body) {
      static const char empty[] = "";
      curl_off_t size = hop.body ? static_cast<curl_off_t>(hop.body->size()) : 0;
      hop_options.set(ZV_CURL_OPTION(CURLOPT_POSTFIELDSIZE_LARGE), size);
      hop_options.set(ZV_CURL_OPTION(CURLOPT_POSTFIELDS), hop.body ? hop.body->data() : empty);
      // Without a content type of ours, libcurl's form default would be sent.
      const std::string content_type = request.content_type.empty() ? "" : " " + request.content_type;
      headers_built = headers_built && add_header("Content-Type:" + content_type);
      headers_built = headers_built && add_header("Expect:");  // no 100-continue round trip
    }
    if (!headers_built) return fail(with_url("builder error", parsed->url));
    hop_options.set(ZV_CURL_OPTION(CURLOPT_HTTPHEADER), headers.get());

    hop_options.set(ZV_CURL_OPTION(CURLOPT_HEADERFUNCTION), on_header);
    hop_options.set(ZV_CURL_OPTION(CURLOPT_HEADERDATA), &progress);
    hop_options.set(ZV_CURL_OPTION(CURLOPT_WRITEFUNCTION), on_body);
    hop_options.set(ZV_CURL_OPTION(CURLOPT_WRITEDATA), &progress);
    if (progress.check_peer) {
      hop_options.set(ZV_CURL_OPTION(CURLOPT_PREREQFUNCTION), on_connected);
      hop_options.set(ZV_CURL_OPTION(CURLOPT_PREREQDATA), &progress);
    }
    // Nothing is sent unless every option was taken.
    if (auto taken = hop_options.all_taken(); !taken) return fail(with_url(taken.error(), parsed->url));

    progress.in_body = false;
    CURLcode code = curl_easy_perform(easy);
    if (code != CURLE_OK) {
      bool refusal = progress.status < 200 || progress.status > 299;
      if (request.broken_refusal_body_is_empty && refusal && progress.in_body) {
        response.status = progress.status;
        response.body.clear();
        return response;
      }
      return fail(transport_error(code, progress, parsed->url));
    }

    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
      return fail(with_url("request or response body error", parsed->url));
    }
    response.status = static_cast<int>(status);
    char* location = nullptr;
    // The URL libcurl resolved from the reply's (first) Location: the one that is followed.
    if (status < 300 || status > 399 || progress.locations == 0 ||
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) {
      return response;
    }
    const std::string next(location);
    // Which of several locations counts is for the peer's parser to say; a secret is not bet on it.
    if ((carries_secret && progress.locations > 1) || redirects >= max_redirects) {
      return fail(with_url("error following redirect", parsed->url));
    }
    auto next_target = parse_url(next);
    if (!next_target || !redirect_allowed(target.url, next_target->url, carries_secret)) {
      return fail(with_url("error following redirect", parsed->url));
    }
    target = std::move(*next_target);
    hop = next_hop(hop, static_cast<int>(status));
  }
}

}  // namespace zv::http
