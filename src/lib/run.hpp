// The agent's entry and the start-up steps around the shell.
#pragma once

#include <functional>

#include "base/result.hpp"
#include "config/builtin_config.hpp"
#include "shell/application.hpp"

namespace zv::lib {

// Test seams: each unset member keeps the product's own step. The product passes none.
struct RunSeams {
  std::function<Result<config::BuiltInConfig>(config::PageAssets)> build_config;
  std::function<config::PageAssets()> page_assets;
  std::function<shell::CommandHandler(shell::CommandHandler product)> commands;
  std::function<shell::SetupHook(shell::SetupHook product)> setup;
  std::function<void()> on_first_page_load;
};

// Does not return: the process ends inside the shell or with a fatal stop (code 101).
[[noreturn]] void run();
[[noreturn]] void run(const RunSeams& seams);

}  // namespace zv::lib
