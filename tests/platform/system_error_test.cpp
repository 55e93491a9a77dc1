/*
 * Checks that system_error_text gives the system's message followed by "(os error N)", both for an
 * errno and for an error_code of the generic or system category; for another category it gives
 * that category's own message and value.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>

#include "platform/system_error.hpp"

namespace zv::platform {
namespace {

TEST(SystemErrorText, IsTheSystemsMessageAndTheCode) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(system_error_text(std::make_error_code(std::errc::not_a_directory)), "Not a directory (os error 20)");
  std::error_code missing;
  (void)std::filesystem::file_size("/nonexistent/zv-file", missing);
  EXPECT_EQ(system_error_text(missing), "No such file or directory (os error 2)");
  // Another category's value is no errno: its own message.
  const auto broken = std::make_error_code(std::future_errc::broken_promise);
  EXPECT_EQ(system_error_text(broken), broken.message() + " (os error " + std::to_string(broken.value()) + ")");
}

}  // namespace
}  // namespace zv::platform
