// Adds a page's hash sources to the configured content security policy.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "config/builtin_config.hpp"

namespace zv::config {

namespace {

// One directive of the policy: its first word is the name, and the remaining words are its values
// in order.
struct Directive {
  std::string name;
  std::vector<std::string> values;
};

std::vector<std::string> split_ws(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

std::string compose_csp(const std::string& policy, const std::vector<HashSource>& sources) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  // The test uses <= so the text after the last ';', or the whole policy when it has none, is read
  // too; empty segments from ";;" or a trailing ';' give no words and are skipped.
  while (start <= policy.size()) {
    const auto end = std::min(policy.find(';', start), policy.size());
    auto words = split_ws(policy.substr(start, end - start));
    if (!words.empty()) {
      Directive d{words.front(), {}};
      d.values.assign(words.begin() + 1, words.end());
      directives.push_back(std::move(d));
    }
    start = end + 1;
  }
  auto add = [&](const std::string& name, const std::string& source) {
    Directive* target = nullptr;
    // When a name appears twice, the last directive with that name receives the sources.
    for (auto& d : directives)
      if (d.name == name) target = &d;
    if (!target) {
      directives.push_back({name, {}});
      target = &directives.back();
    }
    // 'self' goes first when it is absent, so "style-src 'unsafe-inline'" becomes "style-src
    // 'self' 'unsafe-inline'" before the hash; a source that is already present is added again.
    if (std::find(target->values.begin(), target->values.end(), "'self'") == target->values.end())
      target->values.insert(target->values.begin(), "'self'");
    target->values.push_back(source);
  };
  for (const auto& s : sources) add(s.kind == HashSource::Kind::script ? "script-src" : "style-src", s.source);

  // Directives are rejoined with "; " and single spaces, so the policy's own spacing is not kept;
  // an empty policy with no sources gives "".
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& v : d.values) out += " " + v;
  }
  return out;
}

}  // namespace zv::config
