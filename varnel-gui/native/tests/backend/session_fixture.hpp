#pragma once
// A back end with a recording event sink in place of the web view, for session tests against the
// gateway simulator on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/app.hpp"
#include "lib/state.hpp"
#include "recording_app.hpp"
#include "support/run_blocking.hpp"
#include "varnel/runtime/runtime.hpp"

namespace varnel_gui::testing {

// A simulated day event (a restart, a lost connection, a broken farm) this many milliseconds after
// the session's first request comes after the session went live, even on a loaded machine.
inline constexpr const char* kOnceLiveMs = "1500";

// Runs a connect command as its own task and records whether it succeeded.
inline asio::awaitable<void> connect_in_background(std::shared_ptr<RecordingApp> app,
                                                   SharedAppState st, std::string symbol,
                                                   std::atomic<int>& ok) {
  nlohmann::json args{{"symbol", symbol}, {"depth", 7}};
  auto r = co_await run_command(app, st, "main", "connect", std::move(args));
  ok = r.ok ? 1 : 0;
}

class Session : public ::testing::Test {
 protected:
  void start_app(unsigned short port, std::int32_t ibkr_rows = 10, std::size_t depth = 7) {
    varnel::config::Args args;
    args.host = "127.0.0.1";
    args.port = port;
    args.ibkr_rows = ibkr_rows;
    args.depth = depth;
    state = make_app_state(rt.executor(), args);
  }

  CommandResult command(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return varnel::testing::run_blocking(rt.executor(), run_command(app, state, "main", name, std::move(args)),
                                         std::chrono::seconds(60));
  }
  // Sends the commands one after another without waiting for any (as the page does when keys
  // come fast); their answers, in the order sent.
  std::vector<std::future<CommandResult>> spawn_back_to_back(
      const std::vector<std::pair<std::string, nlohmann::json>>& commands) {
    std::vector<std::future<CommandResult>> answers;
    for (const auto& [name, args] : commands) {
      auto answer = std::make_shared<std::promise<CommandResult>>();
      answers.push_back(answer->get_future());
      spawn_command(app, state, "main", name, args,
                    [answer](CommandResult r) { answer->set_value(std::move(r)); });
    }
    return answers;
  }
  // The same, then waits until every one has answered.
  std::vector<CommandResult> send_back_to_back(
      const std::vector<std::pair<std::string, nlohmann::json>>& commands) {
    std::vector<CommandResult> out;
    for (auto& answer : spawn_back_to_back(commands)) {
      if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "a command did not answer";
        return out;
      }
      out.push_back(answer.get());
    }
    return out;
  }
  nlohmann::json state_json() {
    auto r = command("get_state");
    EXPECT_TRUE(r.ok);
    return nlohmann::json::parse(r.value);
  }
  void TearDown() override {
    if (state) command("disconnect");
  }

  varnel::runtime::Runtime rt{2};
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  SharedAppState state;
};

}  // namespace varnel_gui::testing
