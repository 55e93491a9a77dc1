// Windows: nothing to do. There is no SIGPIPE, and the C run time keeps descriptors 0 to 2 for the
// standard streams even in a GUI program that has none, so no file it opens takes them.
#include "platform/process_start.hpp"

namespace zv::platform {

void prepare_process() {}

}  // namespace zv::platform
