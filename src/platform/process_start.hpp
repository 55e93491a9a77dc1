// What the process sets up about itself before anything else runs: standard descriptors and
// signals that would otherwise end it or mix its files with its output.
#pragma once

namespace zv::platform {

// Opens the null device onto each closed standard descriptor (0, 1, 2), so that no file the agent
// opens later becomes its standard error, and ignores SIGPIPE, so that a line written to a closed
// pipe fails with an error instead of ending the process. Call first, before any thread starts.
void prepare_process();

}  // namespace zv::platform
