/*
 * Checks a command's name and arguments against the command table before it runs.
 * check_invocation() looks the name up with find_command(), then tests each listed argument for
 * presence and type, and returns the first problem as text or nothing when the call is admitted.
 */
#include "lib/command_table.hpp"

#include <fmt/format.h>

namespace varnel_gui {
namespace {

bool has_type(const nlohmann::json& value, ArgType type) {
  switch (type) {
    case ArgType::string:
      return value.is_string();
    case ArgType::non_negative_integer:
      // A negative integer parses as number_integer, anything fractional as number_float.
      return value.is_number_unsigned() ||
             (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    case ArgType::boolean:
      return value.is_boolean();
  }
  return false;
}

const char* describe(ArgType type) {
  switch (type) {
    case ArgType::string:
      return "a string";
    case ArgType::non_negative_integer:
      return "a non-negative integer";
    case ArgType::boolean:
      return "a boolean";
  }
  return "a value";
}

}  // namespace

// Loops by reference because the address of the table's own entry is returned; a copy's would
// dangle.
const Command* find_command(std::string_view name) {
  for (const auto& command : commands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::optional<std::string> check_invocation(std::string_view command, const nlohmann::json& args) {
  const Command* found = find_command(command);
  if (found == nullptr) return fmt::format("unknown command `{}`", command);
  // Without this, a command that takes no arguments would accept an array or a string.
  if (!args.is_object()) {
    return fmt::format("invalid args for command `{}`: expected an object", command);
  }
  // Walks the table's arguments, not the caller's, so extra keys pass unreported and the first
  // mismatch in table order is the one returned.
  for (const auto& arg : found->arguments) {
    const auto it = args.find(arg.key);
    if (it == args.end()) {
      return fmt::format("invalid args `{}` for command `{}`: missing required key `{}`", arg.key,
                         command, arg.key);
    }
    if (!has_type(*it, arg.type)) {
      return fmt::format("invalid args `{}` for command `{}`: expected {}", arg.key, command,
                         describe(arg.type));
    }
  }
  return std::nullopt;
}

}  // namespace varnel_gui
