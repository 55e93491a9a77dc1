/*
 * Turns file URLs into native paths in two stages. parse_file_url splits the text into a
 * lower-cased host and still-encoded path segments, resolving "." and ".." and normalising a
 * leading drive letter. path_from_file_url then joins those segments for the asked style,
 * percent-decoding each one. is_url decides whether a picker answer needs this conversion at all.
 */
#include "commands/file_url.hpp"

#include <cctype>
#include <vector>

#include "base/utf8.hpp"

namespace zv::commands {

namespace {

bool ascii_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%" needs two characters after it, and both must be hex digits; "%zz" or a "%4" at the end
    // is kept as literal text.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Example: "%41" gives hi 4 and lo 1, so the byte 4*16+1 = 65 is written and both hex
        // digits are skipped.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool is_single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
  std::string l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// "C:" or "C|", the URL standard's drive letter.
bool is_drive_segment(std::string_view s) { return s.size() == 2 && ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }

struct FileUrl {
  std::string host;                   // lower case; empty: none
  std::vector<std::string> segments;  // still percent-encoded
};

std::optional<FileUrl> parse_file_url(std::string_view url) {
  auto colon = url.find(':');
  // The scheme is compared case-insensitively, so "FILE:" is accepted; any other scheme gives
  // none.
  if (colon == std::string_view::npos || lower(url.substr(0, colon)) != "file") return std::nullopt;
  std::string rest(url.substr(colon + 1));
  for (char& c : rest) {
    if (c == '\\') c = '/';  // a special scheme takes "\" as "/"
  }
  if (auto end = rest.find_first_of("?#"); end != std::string::npos) rest.erase(end);

  FileUrl out;
  if (rest.starts_with("//")) {
    auto end = rest.find('/', 2);
    std::string host = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    rest = end == std::string::npos ? std::string() : rest.substr(end);
    if (is_drive_segment(host)) {
      rest = "/" + host + rest;  // "file://C:/x": the drive belongs to the path
    } else {
      out.host = lower(percent_decode(host));
      // The host is decoded and lower-cased before the test, so "LOCALHOST" also counts as no
      // host.
      if (out.host == "localhost") out.host.clear();
    }
  }
  std::vector<std::string> segments;
  std::string_view path = rest;
  // One leading slash is dropped, so "/a/b" splits into "a" and "b"; an empty path still yields
  // one empty segment, which gives "/" on Posix and none on Windows.
  if (path.starts_with('/')) path.remove_prefix(1);
  std::size_t i = 0;
  while (true) {
    auto j = path.find('/', i);
    std::string segment(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    bool last = j == std::string_view::npos;
    // ".." removes the previous segment unless that segment is the only one and is a drive letter.
    // A final "." or ".." leaves an empty segment, so "/a/b/.." becomes "a" and "" and ends in a
    // separator: "/a/".
    if (is_double_dot(segment)) {
      // a leading drive letter stays
      if (!segments.empty() && !(segments.size() == 1 && is_drive_segment(segments[0]))) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      // Only a first segment is treated as a drive, and its "|" form is rewritten as "C:".
      if (segments.empty() && is_drive_segment(segment)) segment[1] = ':';
      segments.push_back(segment);
    }
    if (last) break;
    i = j + 1;
  }
  out.segments = std::move(segments);
  return out;
}

}  // namespace

bool is_url(std::string_view text) {
  auto colon = text.find(':');
  // The scheme must be at least two characters long, so in "C:\x" the colon at index 1 rejects it.
  if (colon == std::string_view::npos || colon < 2 || !ascii_alpha(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!ascii_alpha(c) && !std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

std::optional<std::string> path_from_file_url(std::string_view url, PathStyle style) {
  auto parsed = parse_file_url(url);
  if (!parsed) return std::nullopt;
  std::vector<std::string>& segments = parsed->segments;

  if (style == PathStyle::posix) {
    // Posix paths have no form for a remote host, so any host gives none.
    if (!parsed->host.empty()) return std::nullopt;
    std::string path;
    for (const auto& segment : segments) path += "/" + percent_decode(segment);
    if (path.empty()) path = "/";
    return path;
  }

  std::string path;
  std::size_t first = 0;
  if (!parsed->host.empty()) {
    path = "\\\\" + parsed->host;
  } else {
    // Without a host, the first segment must be a drive, either "C:" or the encoded "C%3A"; it is
    // used as the path's start and is not decoded with the rest.
    if (segments.empty()) return std::nullopt;
    const std::string& drive = segments[0];
    if (drive.size() == 2 && ascii_alpha(drive[0]) && drive[1] == ':') {
      path = drive;
    } else if (drive.size() == 4 && ascii_alpha(drive[0]) && drive[1] == '%' && drive[2] == '3' &&
               (drive[3] == 'a' || drive[3] == 'A')) {
      path = std::string(1, drive[0]) + ":";
    } else {
      return std::nullopt;
    }
    first = 1;
  }
  // With a host, the join starts at segment 0; each decoded segment must be valid UTF-8, or the
  // whole URL gives none.
  for (std::size_t i = first; i < segments.size(); ++i) {
    std::string decoded = percent_decode(segments[i]);
    if (!is_valid_utf8(decoded)) return std::nullopt;
    path += "\\" + decoded;
  }
  return path;
}

}  // namespace zv::commands
