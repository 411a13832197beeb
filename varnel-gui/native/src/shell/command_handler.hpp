#pragma once
// How the shell hands a checked page invocation to the program.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace varnel_gui::shell {

// Answers one invocation: ok with the result as JSON text, or not ok with the error text. Callable
// from any thread; only the first call counts. Dropping every copy unanswered rejects the call.
using Reply = std::function<void(bool ok, std::string value)>;

// Called on the main thread with the calling window's label, the command name, its argument
// object (already checked) and the reply. It must not block: long work belongs on the runtime.
using CommandHandler = std::function<void(const std::string& window_label,
                                          const std::string& command, nlohmann::json args,
                                          Reply reply)>;

}  // namespace varnel_gui::shell
