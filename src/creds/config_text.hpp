// The texts of a LocalConfig: the file layout of config.json, the compact reply form sent to the
// page, and the strict reader of the file.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "creds/local_config.hpp"

namespace zv::creds {

// Pretty JSON, two-space indentation, "\n" line ends, no line feed after the closing brace;
// syncthing_api_key is written as "".
std::string file_text(const LocalConfig& config);

// The same keys in the same order, compact; syncthing_api_key is always "".
std::string reply_form(const LocalConfig& config);

// Strict JSON within json::limits::config_file (a text too long or too deep is unreadable); an
// object holding each of the eight keys exactly once (other keys skipped with their values) or an
// array of exactly eight values in field order; strict types, null refused.
Result<LocalConfig> read_config_text(std::string_view text);

}  // namespace zv::creds
