// The page commands. Argument types were checked by the shell before a command runs.
#include <algorithm>
#include <cstdint>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "lib/app.hpp"
#include "lib/depth_rows.hpp"
#include "lib/payloads.hpp"
#include "lib/session.hpp"
#include "lib/state.hpp"
#include "lib/symbol.hpp"
#include "varnel/log.hpp"

namespace varnel_gui {
namespace {

using Json = nlohmann::json;

CommandResult from_status(const varnel::Status& status) {
  return status ? CommandResult::success() : CommandResult::failure(status.error());
}

CommandResult from_window_error(const std::optional<std::string>& error) {
  return error ? CommandResult::failure(*error) : CommandResult::success();
}

// A display depth of 0 is raised to 1.
std::size_t display_depth(const Json& args) {
  return std::max<std::size_t>(1, args.at("depth").get<std::uint64_t>());
}

asio::awaitable<void> store_depth(AppState& st, std::size_t depth) {
  auto d = co_await st.depth.lock();
  *d = depth;
}

asio::awaitable<CommandResult> connect(SharedAppHandle app, SharedAppState st, std::uint64_t seq,
                                       const Json& args) {
  auto symbol = clean_symbol(args.at("symbol").get<std::string>());
  if (symbol.empty()) co_return CommandResult::failure("Symbol cannot be empty");
  // Refused before anything else: the running session, the depth and the gateway stay as they are.
  if (auto refusal = symbol_refusal(symbol)) {
    varnel::log::get("varnel_gui")->warn("Connect refused: {}", *refusal);
    co_return CommandResult::failure(*refusal);
  }
  co_await store_depth(*st, display_depth(args));
  co_return from_status(co_await connect_inner(app, st, seq, std::move(symbol)));
}

asio::awaitable<CommandResult> disconnect(SharedAppHandle app, SharedAppState st, std::uint64_t seq) {
  co_await cancel_and_disconnect(app, st, seq);
  co_return CommandResult::success();
}

asio::awaitable<CommandResult> get_state(SharedAppState st) {
  // The one place that holds several state mutexes, always in this order.
  auto symbol = co_await st->symbol.lock();
  auto connected = co_await st->connected.lock();
  auto depth = co_await st->depth.lock();
  auto rows = co_await st->ibkr_rows.lock();
  auto info = co_await st->company_info.lock();
  co_return CommandResult::success(
      to_json(StatePayload{*symbol, *connected, *depth, *rows, *info, st->args.heatmap}));
}

asio::awaitable<CommandResult> set_depth(SharedAppHandle app, SharedAppState st, std::uint64_t seq,
                                         const Json& args) {
  const auto depth = display_depth(args);
  co_await store_depth(*st, depth);
  st->refresh_requested.store(true);
  {
    auto rows = co_await st->ibkr_rows.lock();
    const auto noted = rows_to_note_before_restart(*rows, depth);
    if (!noted) co_return CommandResult::success();
    *rows = *noted;
  }
  bool has_symbol = false;
  {
    auto s = co_await st->symbol.lock();
    has_symbol = s->has_value();
  }
  if (!has_symbol) co_return CommandResult::success();
  co_return from_status(co_await restart_session(app, st, seq));
}

asio::awaitable<CommandResult> run_command_in_order(SharedAppHandle app, SharedAppState state,
                                                    std::uint64_t seq, std::string window_label,
                                                    std::string name, nlohmann::json args) {
  try {
    if (name == "connect") co_return co_await connect(app, state, seq, args);
    if (name == "disconnect") co_return co_await disconnect(app, state, seq);
    if (name == "get_state") co_return co_await get_state(state);
    if (name == "set_depth") co_return co_await set_depth(app, state, seq, args);
    if (name == "set_book_history") {
      // Read by the depth loop at its next tick: nothing is built or sent while the pane is hidden.
      state->book_history.store(args.at("enabled").get<bool>());
      co_return CommandResult::success();
    }
    if (name == "set_extra_width") {
      co_return from_window_error(
          app->set_extra_width(window_label, args.at("width").get<std::uint64_t>()));
    }
    if (name == "set_always_on_top") {
      co_return from_window_error(app->set_always_on_top(window_label, args.at("enabled").get<bool>()));
    }
    if (name == "close_window") co_return from_window_error(app->close_window(window_label));
  } catch (const nlohmann::json::exception& e) {
    // The shell checks arguments first; this only guards a caller that did not.
    co_return CommandResult::failure(std::string("invalid args for command `") + name + "`: " + e.what());
  }
  co_return CommandResult::failure("unknown command `" + name + "`");
}

}  // namespace

asio::awaitable<CommandResult> run_command(SharedAppHandle app, SharedAppState state,
                                           std::string window_label, std::string name,
                                           nlohmann::json args) {
  const auto seq = state->next_command();
  co_return co_await run_command_in_order(std::move(app), std::move(state), seq,
                                          std::move(window_label), std::move(name), std::move(args));
}

void spawn_command(SharedAppHandle app, SharedAppState state, std::string window_label,
                   std::string name, nlohmann::json args,
                   std::function<void(CommandResult)> on_answer) {
  const auto seq = state->next_command();  // taken here, in the order the commands arrive
  const auto executor = state->executor;
  asio::co_spawn(executor,
                 run_command_in_order(std::move(app), std::move(state), seq, std::move(window_label),
                                      std::move(name), std::move(args)),
                 [on_answer = std::move(on_answer)](std::exception_ptr error, CommandResult result) {
                   on_answer(error ? CommandResult::failure("the command failed unexpectedly")
                                   : std::move(result));
                 });
}

void auto_connect(asio::any_io_executor ex, SharedAppHandle app, SharedAppState state,
                  const std::optional<std::string>& symbol) {
  if (!symbol) return;
  auto cleaned = clean_symbol(*symbol);
  if (cleaned.empty()) return;
  if (auto refusal = symbol_refusal(cleaned)) {
    varnel::log::get("varnel_gui")->error("Auto-connect failed: {}", *refusal);
    return;
  }
  const auto seq = state->next_command();
  asio::co_spawn(
      ex,
      [](SharedAppHandle app, SharedAppState state, std::uint64_t seq,
         std::string symbol) -> asio::awaitable<void> {
        const auto result = co_await connect_inner(app, state, seq, std::move(symbol));
        if (!result) varnel::log::get("varnel_gui")->error("Auto-connect failed: {}", result.error());
      }(std::move(app), std::move(state), seq, std::move(cleaned)),
      asio::detached);
}

}  // namespace varnel_gui
