// The RFC 3339 check of a manifest's release date.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace zv::updater {

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", "T" and "Z" in either case, every field
// in its range (the day for its month and year; second 60 for a leap second).
Result<void> check_rfc3339(std::string_view text);

}  // namespace zv::updater
