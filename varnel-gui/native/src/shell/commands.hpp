#pragma once
// The commands the page may invoke and the JSON types of their arguments. Checked on the main
// thread before an invocation reaches the command handler.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace varnel_gui::shell {

// Nothing when `command` is known and `args` (a JSON object) carries every argument it needs with
// the right type; otherwise the text that rejects the invocation. Extra keys are ignored.
std::optional<std::string> check_invocation(std::string_view command, const nlohmann::json& args);

}  // namespace varnel_gui::shell
