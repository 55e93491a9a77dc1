// Windows: CreateThread with the stack size as the reservation.
#include "platform/stack_thread.hpp"

#include "platform/windows/windows_api.hpp"

namespace zv::platform {

namespace {
DWORD WINAPI trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return 0;
}
}  // namespace

// Runs work on a new thread with stack_bytes reserved, then blocks until it ends. That wait keeps
// the local work alive, since the thread receives only its address.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
  windows::ScopedHandle thread(
      CreateThread(nullptr, stack_bytes, &trampoline, &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return fail(windows::os_error_message(GetLastError()));
  WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

}  // namespace zv::platform
