// Replaces a file's content in one step: a temporary file in the same folder is written, flushed
// to disk and renamed over the target, so a crash leaves the old or the new content, never a mix.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace zv::platform {

// Creates the file when absent. A failure gives the system's error text; the target keeps its
// former content and no temporary file stays behind.
Result<void> replace_file(const std::filesystem::path& target, std::string_view content);

}  // namespace zv::platform
