#include "lib/state.hpp"

#include <memory>

namespace varnel_gui {

AppState::AppState(asio::any_io_executor ex, const varnel::config::Args& options)
    : executor(ex),
      book(ex, std::string{}),
      metrics(ex),
      connected(ex, false),
      symbol(ex),
      company_info(ex),
      ibkr_rows(ex, options.ibkr_rows),
      depth(ex, options.depth),
      session(ex),
      args(options) {}

SharedAppState make_app_state(asio::any_io_executor ex, const varnel::config::Args& args) {
  return std::make_shared<AppState>(std::move(ex), args);
}

}  // namespace varnel_gui
