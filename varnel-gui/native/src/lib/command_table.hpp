#pragma once
// The page's commands, written once: each one's name, the JSON types of its arguments and its
// handler. The shell checks every invocation against this table before it reaches the back end,
// the back end runs the handler the table names, and a page test holds the page's invocations
// against it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/app.hpp"

namespace varnel_gui {

enum class ArgType { string, non_negative_integer, boolean };

struct Argument {
  std::string_view key;
  ArgType type;
};

// One invocation as its handler gets it. Handlers take it by reference: the dispatch awaits the
// handler at once and holds the call meanwhile.
struct CommandCall {
  SharedAppHandle app;
  SharedAppState state;
  std::uint64_t seq = 0;     // its place in the order of commands
  std::string window_label;  // the window that invoked it
  nlohmann::json args;       // an object holding every argument with its type (extra keys pass)
};

struct Command {
  std::string_view name;
  std::span<const Argument> arguments;
  asio::awaitable<CommandResult> (*run)(const CommandCall& call);
};

// Every command the page may invoke.
std::span<const Command> commands();

// The command of that name, or null.
const Command* find_command(std::string_view name);

// Nothing when `command` is known and `args` (a JSON object) carries every argument it needs with
// the right type; otherwise the text that refuses the invocation. Extra keys are ignored.
std::optional<std::string> check_invocation(std::string_view command, const nlohmann::json& args);

}  // namespace varnel_gui
