// A thread with a stack of a chosen size, run to its end before the caller goes on.
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.hpp"

namespace zv::platform {

// Runs `work` on a new thread with `stack_bytes` of stack and waits for it. Fails with the
// system's text when the thread cannot be started; `work` has not run then.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work);

}  // namespace zv::platform
