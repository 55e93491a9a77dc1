/*
 * Chooses a request's proxy from environment variables and recognises loopback hosts, which never
 * get one. is_loopback_host reads the host as a bracketed or bare IPv6 literal, an IPv4 literal or
 * a name. choose_proxy asks it first, then reads the scheme's variable, falls back to ALL_PROXY,
 * and reads NO_PROXY only once a proxy is found. Variables come through the EnvLookup callback,
 * which process_env can serve from the process environment; upper-case names are tried before
 * lower-case ones.
 */
#include "http/proxy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zv::http {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Dotted decimal with four parts, each 0..255.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t part = 0;
  std::size_t i = 0;
  // Each part takes at most three digits, so "1234.0.0.1" stops after "123" and fails on the
  // missing dot; leading zeros pass, "010" reading as 10.
  while (part < 4) {
    std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    // An empty part, a sign or a value over 255 such as "256" fails.
    if (i == start || value > 255) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(value);
    if (part < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
  // A zone suffix such as "%eth0" is dropped before parsing.
  if (auto zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  // Groups before a "::" go to head and those after it to tail; the gap between them is left as
  // zero bytes when the result is laid out.
  bool gap = false;
  auto* groups = &head;
  std::size_t i = 0;
  if (text.starts_with("::")) {
    gap = true;
    groups = &tail;
    i = 2;
  }
  while (i < text.size()) {
    // An embedded IPv4 address closes the text.
    std::size_t next_colon = text.find(':', i);
    std::string_view piece = text.substr(i, next_colon == std::string_view::npos ? std::string_view::npos
                                                                                  : next_colon - i);
    // A dotted piece is accepted only as the last piece and stands for two groups.
    if (next_colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      auto v4 = parse_ipv4(piece);
      if (!v4) return std::nullopt;
      groups->push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups->push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      i = text.size();
      break;
    }
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    groups->push_back(static_cast<std::uint16_t>(value));
    if (next_colon == std::string_view::npos) {
      i = text.size();
    } else if (text.substr(next_colon).starts_with("::")) {
      // A second "::" makes the text invalid.
      if (gap) return std::nullopt;
      gap = true;
      groups = &tail;
      i = next_colon + 2;
    } else {
      i = next_colon + 1;
      // A single trailing colon, as in "1::2:", fails.
      if (i == text.size()) return std::nullopt;
    }
  }
  std::size_t count = head.size() + tail.size();
  // With a gap at least one group is zeros, so at most seven may be given; without one exactly
  // eight must be. "::1" gives one tail group.
  if (gap ? count > 7 : count != 8) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  for (std::size_t g = 0; g < head.size(); ++g) {
    out[2 * g] = static_cast<std::uint8_t>(head[g] >> 8);
    out[2 * g + 1] = static_cast<std::uint8_t>(head[g]);
  }
  for (std::size_t g = 0; g < tail.size(); ++g) {
    // Tail groups are right-aligned: for "::1" the single group lands at group 7, bytes 14 and 15.
    std::size_t at = 8 - tail.size() + g;
    out[2 * at] = static_cast<std::uint8_t>(tail[g] >> 8);
    out[2 * at + 1] = static_cast<std::uint8_t>(tail[g]);
  }
  return out;
}

std::optional<std::string> first_set(const EnvLookup& env, const char* upper, const char* lower_name) {
  // A null name is skipped, and a variable that is set but empty counts as unset.
  for (const char* name : {upper, lower_name}) {
    if (!name) continue;
    if (auto value = env(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto v6 = parse_ipv6(host.substr(1, host.size() - 2));
    if (!v6) return false;
    const auto& b = *v6;
    // Both loopback forms start with ten zero bytes: ::1 ends in 0…0 1, an IPv4-mapped address has
    // 0xFFFF then first octet 127.
    bool zeros_before = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; });
    if (zeros_before && b[10] == 0 && b[11] == 0 &&
        std::all_of(b.begin() + 12, b.begin() + 15, [](std::uint8_t x) { return x == 0; }) && b[15] == 1)
      return true;                                                       // ::1
    return zeros_before && b[10] == 0xFF && b[11] == 0xFF && b[12] == 127;  // ::ffff:127.x.y.z
  }
  if (auto v4 = parse_ipv4(host)) return (*v4)[0] == 127;
  // A bare IPv6 literal is retried in brackets, so "::1" matches as well as "[::1]".
  if (host.find(':') != std::string_view::npos) return is_loopback_host("[" + std::string(host) + "]");
  std::string name = lower(host);
  // A trailing dot is dropped, so "LocalHost." and "a.localhost" both match.
  if (name.ends_with('.')) name.pop_back();
  return name == "localhost" || name.ends_with(".localhost");
}

ProxyChoice choose_proxy(std::string_view scheme, std::string_view host, const EnvLookup& env) {
  ProxyChoice choice;
  // Loopback hosts get an empty choice, so no proxy is used.
  if (is_loopback_host(host)) return choice;
  std::string s = lower(scheme);
  std::optional<std::string> proxy;
  if (s == "https") {
    proxy = first_set(env, "HTTPS_PROXY", "https_proxy");
  } else if (s == "http") {
    // Under CGI a request's Proxy header reaches the environment as HTTP_PROXY, so only the
    // lower-case http_proxy is read there.
    bool cgi = env("REQUEST_METHOD").has_value();
    proxy = first_set(env, cgi ? nullptr : "HTTP_PROXY", "http_proxy");
  }
  // Other schemes, or an unset scheme variable, fall back to ALL_PROXY.
  if (!proxy) proxy = first_set(env, "ALL_PROXY", "all_proxy");
  if (!proxy) return choice;
  choice.proxy = *proxy;
  // NO_PROXY is read only once a proxy is chosen and defaults to empty.
  choice.no_proxy = first_set(env, "NO_PROXY", "no_proxy").value_or("");
  return choice;
}

std::optional<std::string> process_env(const char* name) {
  // An unset variable gives nullopt; an empty one comes back as an empty string, which first_set
  // treats as unset.
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

}  // namespace zv::http
