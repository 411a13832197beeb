// The page commands: their handlers, the table that names them, and running one in its order.
#include <algorithm>
#include <cstdint>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "lib/app.hpp"
#include "lib/command_table.hpp"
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

asio::awaitable<CommandResult> connect(const CommandCall& call) {
  const auto& [app, st, seq, window, args] = call;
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

asio::awaitable<CommandResult> disconnect(const CommandCall& call) {
  co_await cancel_and_disconnect(call.app, call.state, call.seq);
  co_return CommandResult::success();
}

asio::awaitable<CommandResult> get_state(const CommandCall& call) {
  const auto& st = call.state;
  // The one place that holds several state mutexes, always in this order.
  auto symbol = co_await st->symbol.lock();
  auto connected = co_await st->connected.lock();
  auto depth = co_await st->depth.lock();
  auto rows = co_await st->ibkr_rows.lock();
  auto info = co_await st->company_info.lock();
  co_return CommandResult::success(
      to_json(StatePayload{*symbol, *connected, *depth, *rows, *info, st->args.heatmap}));
}

asio::awaitable<CommandResult> set_depth(const CommandCall& call) {
  const auto& [app, st, seq, window, args] = call;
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

asio::awaitable<CommandResult> set_book_history(const CommandCall& call) {
  // Read by the depth loop at its next tick: nothing is built or sent while the pane is hidden.
  // Every call makes the next record whole: the pane may have been hidden and shown again between
  // two ticks, or the page loaded afresh, and the page may lack the record a delta would build on.
  call.state->book_history_whole.store(true);
  call.state->book_history.store(call.args.at("enabled").get<bool>());
  co_return CommandResult::success();
}

asio::awaitable<CommandResult> set_extra_width(const CommandCall& call) {
  co_return from_window_error(
      call.app->set_extra_width(call.window_label, call.args.at("width").get<std::uint64_t>()));
}

asio::awaitable<CommandResult> set_always_on_top(const CommandCall& call) {
  co_return from_window_error(
      call.app->set_always_on_top(call.window_label, call.args.at("enabled").get<bool>()));
}

asio::awaitable<CommandResult> close_window(const CommandCall& call) {
  co_return from_window_error(call.app->close_window(call.window_label));
}

constexpr Argument kConnectArgs[] = {{"symbol", ArgType::string},
                                     {"depth", ArgType::non_negative_integer}};
constexpr Argument kDepthArgs[] = {{"depth", ArgType::non_negative_integer}};
constexpr Argument kEnabledArgs[] = {{"enabled", ArgType::boolean}};
constexpr Argument kWidthArgs[] = {{"width", ArgType::non_negative_integer}};

constexpr Command kCommands[] = {
    {"connect", kConnectArgs, connect},
    {"disconnect", {}, disconnect},
    {"get_state", {}, get_state},
    {"set_depth", kDepthArgs, set_depth},
    {"set_always_on_top", kEnabledArgs, set_always_on_top},
    {"set_book_history", kEnabledArgs, set_book_history},
    {"set_extra_width", kWidthArgs, set_extra_width},
    {"close_window", {}, close_window},
};

// Refuses what the table does not admit, so a caller that skipped the shell's check gets the
// same answer as the page.
asio::awaitable<CommandResult> run_command_in_order(SharedAppHandle app, SharedAppState state,
                                                    std::uint64_t seq, std::string window_label,
                                                    std::string name, nlohmann::json args) {
  if (auto refusal = check_invocation(name, args)) co_return CommandResult::failure(*refusal);
  const CommandCall call{std::move(app), std::move(state), seq, std::move(window_label),
                         std::move(args)};
  co_return co_await find_command(name)->run(call);
}

}  // namespace

std::span<const Command> commands() { return kCommands; }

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
