#pragma once
// The commands the page may invoke and the JSON types of their arguments: the back end's table
// (lib/command_table.hpp). Checked on the main thread before an invocation reaches the command
// handler, so a refused call never takes a place in the order of commands.
#include "lib/command_table.hpp"

namespace varnel_gui::shell {

using varnel_gui::check_invocation;

}  // namespace varnel_gui::shell
