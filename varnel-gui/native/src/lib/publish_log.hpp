#pragma once
// A benchmark's view of the depth loop: wraps the application handle and appends
// "<update_count> <unix time ns>" to a file for every "depth-update" handed to the shell, so a
// benchmark can time each row from the simulator's send log to its event. The depth loop itself
// knows nothing of it; without the wrapper nothing is written.
#include <string>

#include "lib/app_handle.hpp"

namespace varnel_gui {

// The handle with the log attached, or `app` itself when the file cannot be opened.
SharedAppHandle with_publish_log(SharedAppHandle app, const std::string& path);

}  // namespace varnel_gui
