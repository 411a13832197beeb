#pragma once
// Entry points of the back end that the window shell and the program's start-up call.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/app_handle.hpp"
#include "varnel/config.hpp"

namespace varnel_gui {

struct AppState;
using SharedAppState = std::shared_ptr<AppState>;

// The setup hook's state: an empty book, fresh metrics, the options' depth and row count.
// `ex` is the runtime's executor, on which sessions spawn their tasks.
SharedAppState make_app_state(asio::any_io_executor ex, const varnel::config::Args& args);

// Starts a session for the command-line symbol, if it is non-blank, without waiting for it.
void auto_connect(asio::any_io_executor ex, SharedAppHandle app, SharedAppState state,
                  const std::optional<std::string>& symbol);

// Outcome of one command: a JSON text on success, an error text on failure.
struct CommandResult {
  bool ok = true;
  std::string value;  // JSON text when ok, the error message otherwise

  static CommandResult success(std::string json = "null") { return {true, std::move(json)}; }
  static CommandResult failure(std::string message) { return {false, std::move(message)}; }
};

// Runs one of the page's commands (lib/command_table.hpp); a name or arguments the table does not
// admit get the same refusal as the shell gives. Its place in the order of commands is taken when
// it starts running.
asio::awaitable<CommandResult> run_command(SharedAppHandle app, SharedAppState state,
                                           std::string window_label, std::string name,
                                           nlohmann::json args);

// Runs a command as its own task on the runtime and hands its outcome to `on_answer` (on a
// runtime thread). Commands take effect in the order of these calls: a connect sent after
// another connect is the one that remains, whichever task runs first.
void spawn_command(SharedAppHandle app, SharedAppState state, std::string window_label,
                   std::string name, nlohmann::json args,
                   std::function<void(CommandResult)> on_answer);

}  // namespace varnel_gui
