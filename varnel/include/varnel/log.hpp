#pragma once
// Process-wide logging: one line per event on standard output, UTC stamp, level, module path.
#include <memory>
#include <ostream>
#include <string>

#include <spdlog/spdlog.h>

namespace varnel::log {

// Points the shared sink at standard output: INFO and above, coloured unless NO_COLOR is set to a
// non-empty value. Also makes spdlog's default logger write there. Safe to call again.
void install();

// Same, writing to `out` (tests capture output this way); `colour` forces the colour decision.
// `out` must outlive its use: call install() again before it goes away.
void install_for_test(std::ostream& out, bool colour);

// The logger of a module path such as "varnel_gui" or "varnel::ibkr"; created on first use,
// at INFO, writing to whatever the shared sink points at now or later. Thread-safe.
std::shared_ptr<spdlog::logger> get(const std::string& module);

// Whether lines are coloured, given the value of NO_COLOR (null when it is not set).
bool colour_wanted(const char* no_color_env);

}  // namespace varnel::log
