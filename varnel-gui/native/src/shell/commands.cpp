#include "shell/commands.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <vector>

namespace varnel_gui::shell {
namespace {

enum class ArgType { string, non_negative_integer, boolean };

struct Argument {
  const char* key;
  ArgType type;
};

struct Command {
  const char* name;
  std::vector<Argument> arguments;
};

const std::array<Command, 8> kCommands{{
    {"connect", {{"symbol", ArgType::string}, {"depth", ArgType::non_negative_integer}}},
    {"disconnect", {}},
    {"get_state", {}},
    {"set_depth", {{"depth", ArgType::non_negative_integer}}},
    {"set_always_on_top", {{"enabled", ArgType::boolean}}},
    {"set_book_history", {{"enabled", ArgType::boolean}}},
    {"set_extra_width", {{"width", ArgType::non_negative_integer}}},
    {"close_window", {}},
}};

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

std::optional<std::string> check_invocation(std::string_view command, const nlohmann::json& args) {
  const Command* found = nullptr;
  for (const auto& c : kCommands) {
    if (command == c.name) found = &c;
  }
  if (found == nullptr) return fmt::format("unknown command `{}`", command);
  if (!args.is_object()) {
    return fmt::format("invalid args for command `{}`: expected an object", command);
  }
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

}  // namespace varnel_gui::shell
