// Start-up: the shell's facilities, the stored configuration, the command table and the setup
// hook, the built-in record on its own thread, then the shell.
#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "commands/handlers.hpp"
#include "creds/config_file.hpp"
#include "creds/storage.hpp"
#include "lib/setup.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"
#include "platform/process_start.hpp"
#include "platform/stack_thread.hpp"
#include "state/app_state.hpp"

namespace zv::lib {

namespace {

// The stack size of the thread that builds the record; the fatal message below names it as 8MiB.
constexpr std::size_t builtin_config_stack = 8 * 1024 * 1024;

// quick_exit runs no static destructors and does not flush C streams, so every stream is flushed
// first; std::endl has already flushed cerr.
[[noreturn]] void fatal(const std::string& message) {
  std::cerr << message << std::endl;
  std::fflush(nullptr);
  std::quick_exit(101);
}

// The OS services behind creds; they live as long as the process.
struct SystemStorage {
  // Members are built in declaration order, so both services exist before `storage` takes
  // references to them; moving `storage` above them would bind it to null pointers.
  std::unique_ptr<platform::CredentialStore> credentials = platform::system_credential_store();
  std::unique_ptr<platform::KnownFolders> folders = platform::system_known_folders();
  creds::Storage storage{*credentials, *folders};
};

}  // namespace

void run() { run(RunSeams{}); }

void run(const RunSeams& seams) {
  platform::prepare_process();
  shell::Builder builder;
  builder.plugin(shell::Facility::child_process)
      .plugin(shell::Facility::dialogs)
      .plugin(shell::Facility::opener)
      .plugin(shell::Facility::updater)
      .plugin(shell::Facility::process)
      .plugin(shell::Facility::single_instance);
  builder.opener_link_handling = true;
  builder.on_second_instance = [](shell::AppHandle& app, std::vector<std::string> args, std::string cwd) {
    on_second_instance(app, args, cwd);
  };

  // Never deleted, so `builder.storage` stays valid through run_application and up to the fatal
  // stop.
  auto* system = new SystemStorage;
  builder.storage = &system->storage;
  // The stored configuration is read once, before the shell starts, and shared through AppState.
  builder.state = std::make_shared<AppState>(creds::load_config(system->storage));

  shell::CommandHandler product_commands = &commands::handlers;
  // A seam gets the product's handler and may wrap it or replace it; the same holds for the setup
  // hook below.
  builder.commands = seams.commands ? seams.commands(product_commands) : product_commands;
  shell::SetupHook product_setup = &setup_app;
  builder.setup = seams.setup ? seams.setup(product_setup) : product_setup;
  builder.on_first_page_load = seams.on_first_page_load;

  auto assets = seams.page_assets ? seams.page_assets() : config::embedded_page_assets();
  auto build = seams.build_config ? seams.build_config : &config::build_builtin_config;
  std::optional<Result<config::BuiltInConfig>> built;
  std::optional<std::string> thrown;
  // The lambda writes `built` and `thrown` by reference and catches everything, so the checks
  // below decide how the process ends.
  auto started = platform::run_on_thread_with_stack(builtin_config_stack, [&] {
    // An exception must not leave the thread: it would end the process without the fatal stop.
    try {
      built.emplace(build(std::move(assets)));
    } catch (const std::exception& error) {
      thrown = error.what();
    } catch (...) {
      thrown = "unknown exception";
    }
  });
  // The checks run in this order: the thread could not start, the builder threw, or the builder
  // returned a failed Result; the last message does not carry the Result's own error text.
  if (!started) fatal("unable to create thread with 8MiB stack: " + started.error());
  if (thrown) fatal("the generated application record failed during its creation: " + *thrown);
  if (!built || !*built) fatal("the generated application record failed during its creation");

  // `**built` unwraps first the optional and then the Result, which the previous check proved to
  // hold a value.
  auto ran = shell::run_application(std::move(builder), std::move(**built));
  // Every return from run_application is fatal: a success means the event loop ended, a failure
  // carries its error.
  fatal("error while running zirora vavizez: " + (ran ? std::string("the event loop ended") : ran.error()));
}

}  // namespace zv::lib
