// Linux: a pthread whose stack size is set in its attributes (std::thread cannot set it).
#include "platform/stack_thread.hpp"

#include <pthread.h>

#include "platform/system_error.hpp"

namespace zv::platform {

namespace {
void* trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return fail(system_error_text(e));
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (e == 0) e = pthread_create(&thread, &attr, &trampoline, &work);
  pthread_attr_destroy(&attr);
  if (e != 0) return fail(system_error_text(e));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace zv::platform
