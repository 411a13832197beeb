#pragma once
// Process-wide logging: one line per event on standard output, UTC stamp, level, module path.
#include <memory>
#include <ostream>
#include <string>

#include <spdlog/spdlog.h>

namespace varnel::log {

// Installs the shared sink: INFO and above, coloured unless NO_COLOR is set to a non-empty value.
void install();

// Same, writing to `out` (tests capture output this way); `colour` forces the colour decision.
void install_for_test(std::ostream& out, bool colour);

// The logger of a module path such as "varnel_gui" or "varnel::ibkr"; created on first use.
std::shared_ptr<spdlog::logger> get(const std::string& module);

}  // namespace varnel::log
