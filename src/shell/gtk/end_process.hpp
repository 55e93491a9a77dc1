// How the GTK shell ends this process: at once, with its code, after flushing the streams.
#pragma once

#include <string>

namespace zv::shell::gtk {

[[noreturn]] void end_process(int code);

// A fatal stop of start-up once the event loop runs: the text on standard error, exit code 101.
[[noreturn]] void setup_failed(const std::string& text);

}  // namespace zv::shell::gtk
