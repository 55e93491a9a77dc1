/*
 * Turns a release manifest into a Manifest, rejecting wrong types, repeated fields, malformed
 * URLs, versions and dates, and keys that are missing; unknown keys are ignored.
 * read_manifest(string_view) parses the body within the manifest limits and hands the tree to
 * read_manifest(Value). That overload walks the members once and dispatches each key to the
 * helpers string_of, url_of, version_of and read_platforms. find_package then chooses the
 * download, either by platform key in the caller's order or from the top-level url and signature.
 */
#include "updater/manifest.hpp"

#include "json/found_text.hpp"
#include "json/limits.hpp"
#include "updater/date_time.hpp"

namespace zv::updater {
namespace {

// Any non-string fails, with the message that invalid_type builds from the value and the expected
// kind.
Result<std::string> string_of(const json::Value& v) {
  if (const auto* s = v.as_string()) return *s;
  return fail(invalid_type(v, "a string"));
}

Result<std::optional<std::string>> optional_string_of(const json::Value& v) {
  // A JSON null gives an empty optional; any other non-string fails exactly as it does in
  // string_of.
  if (v.is_null()) return std::optional<std::string>{};
  auto s = string_of(v);
  if (!s) return fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// An absolute URL: a scheme, ":" and more, without blanks or control characters.
Result<std::string> url_of(const json::Value& v) {
  auto s = string_of(v);
  if (!s) return s;
  std::size_t colon = s->find(':');
  bool scheme_ok = colon != std::string::npos && colon > 0 &&
                   (((*s)[0] >= 'a' && (*s)[0] <= 'z') || ((*s)[0] >= 'A' && (*s)[0] <= 'Z'));
  for (std::size_t i = 0; scheme_ok && i < colon; ++i) scheme_ok = is_scheme_char((*s)[i]);
  if (!scheme_ok) return fail("relative URL without a base");
  // "https:" with nothing after the colon is refused here.
  if (colon + 1 == s->size()) return fail("empty URL after the scheme");
  // The whole string is checked, including the scheme; only control bytes, space and DEL are
  // refused, so bytes of 0x80 and above pass.
  for (unsigned char c : *s) {
    if (c <= 0x20 || c == 0x7f) return fail("invalid URL character");
  }
  return s;
}

Result<PlatformEntry> read_platform(const std::string& key, const json::Value& v) {
  const auto* object = v.as_object();
  if (!object) return fail(invalid_type(v, "a platform entry with `url` and `signature`"));
  std::optional<std::string> url, signature;
  // Members other than url and signature are skipped without any type check.
  for (const auto& member : *object) {
    if (member.key == "url") {
      if (url) return fail("duplicate field `url`");
      auto u = url_of(member.value);
      if (!u) return fail(u.error());
      url = std::move(*u);
    } else if (member.key == "signature") {
      if (signature) return fail("duplicate field `signature`");
      auto s = string_of(member.value);
      if (!s) return fail(s.error());
      signature = std::move(*s);
    }
  }
  if (!url) return fail("missing field `url`");
  if (!signature) return fail("missing field `signature`");
  return PlatformEntry{key, std::move(*url), std::move(*signature)};
}

Result<std::vector<PlatformEntry>> read_platforms(const json::Value& v) {
  const auto* object = v.as_object();
  if (!object) return fail(invalid_type(v, "a map"));
  std::vector<PlatformEntry> out;
  for (const auto& member : *object) {
    // Each member is compared with every entry read so far, so n platforms cost about n*n/2 key
    // comparisons.
    for (const auto& seen : out) {
      // One package per platform: a repeated key would leave the choice to chance.
      if (seen.key == member.key) return fail("duplicate platform `" + member.key + "`");
    }
    auto entry = read_platform(member.key, member.value);
    if (!entry) return fail(entry.error());
    out.push_back(std::move(*entry));
  }
  return out;
}

Result<Version> version_of(const json::Value& v) {
  auto s = string_of(v);
  if (!s) return fail(s.error());
  std::string_view text = *s;
  while (text.starts_with('v')) text.remove_prefix(1);
  return parse_version(text);
}

}  // namespace

Result<Manifest> read_manifest(const json::Value& value) {
  const auto* object = value.as_object();
  if (!object) return fail(invalid_type(value, "a release manifest object"));
  Manifest m;
  bool have_version = false, have_notes = false, have_date = false, have_platforms = false;
  for (const auto& member : *object) {
    const std::string& key = member.key;
    const json::Value& v = member.value;
    // "name" and "version" share one flag, so a manifest that has both fails as a duplicate
    // `version`, whichever of them comes first.
    if (key == "version" || key == "name") {
      if (have_version) return fail("duplicate field `version`");
      auto version = version_of(v);
      if (!version) return fail(version.error());
      m.version = std::move(*version);
      have_version = true;
    } else if (key == "notes") {
      if (have_notes) return fail("duplicate field `notes`");
      // "notes": null still sets have_notes, so a later second "notes" fails even though the first
      // left notes empty.
      auto notes = optional_string_of(v);
      if (!notes) return fail(notes.error());
      m.notes = std::move(*notes);
      have_notes = true;
    } else if (key == "pub_date") {
      if (have_date) return fail("duplicate field `pub_date`");
      auto date = optional_string_of(v);
      if (!date) return fail(date.error());
      // A null date skips the RFC 3339 check and leaves pub_date empty.
      if (*date) {
        if (auto ok = check_rfc3339(**date); !ok) return fail("invalid value for `pub_date`: " + ok.error());
      }
      m.pub_date = std::move(*date);
      have_date = true;
    } else if (key == "platforms") {
      if (have_platforms) return fail("duplicate field `platforms`");
      // "platforms": null counts as present but leaves m.platforms empty, so the top-level url and
      // signature become required below.
      if (!v.is_null()) {
        auto platforms = read_platforms(v);
        if (!platforms) return fail(platforms.error());
        m.platforms = std::move(*platforms);
      }
      have_platforms = true;
    } else if (key == "url") {
      // url and signature have no flag of their own: the set optional is the mark that they were
      // seen.
      if (m.url) return fail("duplicate field `url`");
      auto url = url_of(v);
      if (!url) return fail(url.error());
      m.url = std::move(*url);
    } else if (key == "signature") {
      if (m.signature) return fail("duplicate field `signature`");
      auto signature = string_of(v);
      if (!signature) return fail(signature.error());
      m.signature = std::move(*signature);
    }
  }
  if (!have_version) return fail("missing field `version`");
  // With a platforms map the top-level pair is optional; without one, both url and signature must
  // be present.
  if (!m.platforms) {
    if (!m.url) return fail("the `url` field was not set on the updater response");
    if (!m.signature) return fail("the `signature` field was not set on the updater response");
  }
  return m;
}

Result<Manifest> read_manifest(std::string_view body) {
  auto value = json::parse(body, json::limits::manifest);
  // The parser's own error is dropped, so every parse failure, including going over
  // json::limits::manifest, gives this one text.
  if (!value) return fail("error decoding response body");
  return read_manifest(*value);
}

Result<PackageRef> find_package(const Manifest& manifest, const std::vector<std::string>& keys) {
  // read_manifest fails unless both url and signature are set whenever platforms is absent, so a
  // Manifest it returns holds both here.
  if (!manifest.platforms) return PackageRef{*manifest.url, *manifest.signature};
  // The outer loop over keys makes the caller's order the priority: with keys {"a","b"} and both
  // present, "a" wins whatever the document order.
  for (const auto& key : keys) {
    for (const auto& entry : *manifest.platforms) {
      if (entry.key == key) return PackageRef{entry.url, entry.signature};
    }
  }
  // Keys {"a","b"} are listed as ["a", "b"]; an empty keys list, or an empty platforms map, ends
  // in this failure.
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) list += ", ";
    list += "\"" + keys[i] + "\"";
  }
  list += "]";
  return fail("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

}  // namespace zv::updater
