// Each case drops a Result in one way; compiled by the must_check tests, which expect an error.
#include <functional>
#include <string>

#include "base/result.hpp"

namespace {

zv::Result<void> save() { return {}; }
zv::Result<std::string> read() { return std::string("x"); }

struct Child {
  zv::Result<void> kill() { return zv::fail("no such process"); }
};

}  // namespace

void drop() {
#if defined(ZV_CASE_free_void)
  save();
#elif defined(ZV_CASE_free_value)
  read();
#elif defined(ZV_CASE_member)
  Child child;
  child.kill();
#elif defined(ZV_CASE_callable)
  std::function<zv::Result<void>()> step = save;
  step();
#else
#error "name a case"
#endif
}
