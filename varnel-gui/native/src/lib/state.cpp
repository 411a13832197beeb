// Temporary stand-ins until the session back end lands.
#include "lib/app.hpp"

namespace varnel_gui {

struct AppState {
  varnel::config::Args args;
};

SharedAppState make_app_state(asio::any_io_executor, const varnel::config::Args& args) {
  auto s = std::make_shared<AppState>();
  s->args = args;
  return s;
}

void auto_connect(asio::any_io_executor, SharedAppHandle, SharedAppState,
                  const std::optional<std::string>&) {}

asio::awaitable<CommandResult> run_command(SharedAppHandle, SharedAppState, std::string,
                                           std::string name, nlohmann::json) {
  co_return CommandResult::failure("command not available yet: " + name);
}

}  // namespace varnel_gui
