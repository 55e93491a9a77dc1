// The single-instance guard on GtkApplication: registration, the hand-over of a second launch, and
// the own launch that starts the shell once the loop runs.
#include "shell/gtk/single_instance.hpp"

#include <gtk/gtk.h>

#include "shell/gtk/end_process.hpp"

namespace zv::shell::gtk {

namespace {

// The command line of this process, read from the system: the agent itself reads no argument,
// but a second launch hands its arguments on.
std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  gchar* contents = nullptr;
  gsize length = 0;
  if (g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) {
    std::string all(contents, length);
    size_t start = 0;
    while (start < all.size()) {
      auto end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      args.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    g_free(contents);
  }
  return args;
}

std::string current_dir() {
  gchar* dir = g_get_current_dir();
  std::string out = dir;
  g_free(dir);
  return out;
}

void run_with(GtkApplication* app, std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_application_run(G_APPLICATION(app), static_cast<int>(argv.size() - 1), argv.data());
}

}  // namespace

SingleInstance::SingleInstance(Events events) : events_(std::move(events)), args_(own_arguments()) {}

Result<void> SingleInstance::take_guard(const std::string& identifier, const std::filesystem::path& runtime_dir) {
  // Without a session bus GApplication lets every launch be primary; the lock file still tells.
  auto lock = platform::InstanceLock::try_acquire(runtime_dir / "instance.lock");
  const bool lock_usable = lock.has_value();
  if (lock_usable) lock_ = std::move(*lock);

  app_ = gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "command-line", G_CALLBACK(&SingleInstance::on_command_line), this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    std::string text = error ? error->message : "cannot register the application";
    g_clear_error(&error);
    return fail(text);
  }
  if (g_application_get_is_remote(G_APPLICATION(app_))) hand_over_and_end();
  if (lock_usable && !lock_.held()) {
    // Another agent holds the lock but not this bus name: hand over through the socket. One that
    // cannot be reached must say so; ending with 0 would pass for a hand-over.
    if (auto sent = send_handover(runtime_dir / "instance.sock", Handover{args_, current_dir()}); !sent) {
      return fail("the running agent could not be reached: " + sent.error());
    }
    end_process(0);
  }
  if (lock_.held()) {
    (void)listen_for_handovers(runtime_dir / "instance.sock",
                               [this](Handover h) { events_.second_launch(std::move(h)); });
  }
  return {};
}

void SingleInstance::hand_over_and_end() {
  // Sends the arguments and the working folder to the running agent and waits for its reply.
  run_with(app_, args_);
  end_process(0);
}

void SingleInstance::run() {
  if (!app_) {
    app_ = gtk_application_new(
        nullptr, static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
    g_signal_connect(app_, "command-line", G_CALLBACK(&SingleInstance::on_command_line), this);
  }
  run_with(app_, args_);
}

int SingleInstance::on_command_line(GApplication*, GApplicationCommandLine* line, void* self) {
  auto* instance = static_cast<SingleInstance*>(self);
  if (!instance->own_command_line_seen_) {
    // This process's own launch: the loop is ready.
    instance->own_command_line_seen_ = true;
    g_application_hold(G_APPLICATION(instance->app_));
    g_idle_add_full(G_PRIORITY_HIGH, [](gpointer s) -> gboolean {
      static_cast<SingleInstance*>(s)->events_.own_launch();
      return G_SOURCE_REMOVE;
    }, instance, nullptr);
    return 0;
  }
  Handover handover;
  gchar** argv = g_application_command_line_get_arguments(line, nullptr);
  for (gchar** a = argv; a && *a; ++a) handover.args.emplace_back(*a);
  g_strfreev(argv);
  if (const gchar* cwd = g_application_command_line_get_cwd(line)) handover.cwd = cwd;
  instance->events_.second_launch(std::move(handover));
  return 0;
}

}  // namespace zv::shell::gtk
