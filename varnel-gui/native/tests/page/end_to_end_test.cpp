// The whole chain as a user drives it: the page in the real window, the real back end on its
// runtime, the real TWS API client, and the gateway simulator on 127.0.0.1.
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/co_spawn.hpp>

#include "behaviour_support.hpp"
#include "lib/app.hpp"
#include "shell/window_config.hpp"
#include "support/gateway_sim.hpp"
#include "support/run_blocking.hpp"

namespace varnel_gui::page_test {
namespace {

class EndToEnd : public BehaviourTest {
 protected:
  explicit EndToEnd(std::vector<std::string> sim_switches = {"--seed", "7", "--rate", "400",
                                                             "--trade-rate", "20"})
      : sim_(std::move(sim_switches)) {}

  void SetUp() override {
    PageTest::SetUp();  // resets the scripted back end: forwarding starts after it
    varnel::config::Args args;
    args.host = "127.0.0.1";
    args.port = sim_.port();
    args.ibkr_rows = 40;  // enough rows for the simulator's book to fill more than eight levels
    state_ = make_app_state(runtime_.executor(), args);
    backend().reset();  // forget the scripted start-up's calls
    // As the program wires the shell to the back end: each command a task on the runtime.
    backend().forward_to([this](const std::string& window, const std::string& name, Json command_args,
                                shell::Reply reply) {
      spawn_command(page().app(), state_, window, name, std::move(command_args),
                    [reply = std::move(reply)](CommandResult result) {
                      reply(result.ok, std::move(result.value));
                    });
    });
    reload();  // the page asks the real back end for its state
    settle_start_up();
  }

  void TearDown() override {
    BehaviourTest::TearDown();
    backend().reset();
    varnel::testing::run_blocking(runtime_.executor(),
                                  run_command(page().app(), state_, kMainWindow, "disconnect", Json::object()),
                                  std::chrono::seconds(30));
    page().app()->set_title(kMainWindow, shell::WindowConfig{}.title);  // as the next test expects
    page().drain();
  }

  void connect_by_enter(const std::string& typed) {
    eval("document.getElementById('symbol-input').focus()");
    type_symbol(typed);
    press_key(GDK_KEY_Return);
  }

  std::string window_title() { return gtk_window_get_title(page().window()); }

  // Levels on the ladder: a price is written on the first row of each level.
  int bid_levels() {
    return std::stoi(eval("String([...document.querySelectorAll('#book-body .bid-price')]"
                          ".filter((c) => c.textContent !== '').length)"));
  }
  long long update_count() {
    return std::stoll(eval("document.getElementById('update-count').textContent.replace('Updates: ', '')"));
  }

  varnel::testing::GatewaySim sim_;
  varnel::runtime::Runtime runtime_{2};
  SharedAppState state_;
};

TEST_F(EndToEnd, ConnectSwitchChangeDepthAndDisconnectAgainstTheSimulator) {
  // Type a symbol and press Enter: the ladder, statistics, tape and company line fill.
  connect_by_enter(" aapl");
  ASSERT_TRUE(wait_until("document.getElementById('status-text').textContent === 'AAPL'"));
  EXPECT_EQ(text("connect-btn"), "Disconnect");
  ASSERT_TRUE(wait_until("document.querySelectorAll('#book-body .bid-price').length > 0"));
  EXPECT_EQ(bid_levels(), 7);
  EXPECT_NE(text("tob-bid"), "--");
  EXPECT_NE(text("tob-ask"), "--");
  ASSERT_TRUE(wait_until("document.getElementById('stat-pressure').textContent !== '--'"));
  ASSERT_TRUE(wait_until("document.getElementById('tas-body').rows.length >= 2"));
  EXPECT_EQ(text("company-info").rfind("Apple Inc", 0), 0u) << text("company-info");
  EXPECT_TRUE(page().spin_until([&] { return window_title() == "AAPL Corvane"; })) << window_title();

  // Switch symbols: the new company, a fresh tape, and the book of the new symbol.
  connect_by_enter("msft");
  ASSERT_TRUE(wait_until("document.getElementById('status-text').textContent === 'MSFT'"));
  ASSERT_TRUE(wait_until("document.getElementById('company-info').textContent.startsWith('Microsoft Corp')"));
  EXPECT_TRUE(page().spin_until([&] { return window_title() == "MSFT Corvane"; })) << window_title();
  ASSERT_TRUE(wait_until("document.getElementById('tas-body').rows.length >= 1"));
  ASSERT_TRUE(wait_until("Math.abs(parseFloat(document.getElementById('tob-bid').textContent) - 415) < 40"))
      << "the ladder shows the new symbol's prices, not the old ones: " << text("tob-bid");

  // Depth: "+" from the page, then the slider; the ladder follows at the next publication.
  focus_page();
  press_key(GDK_KEY_plus);
  ASSERT_TRUE(wait_until("document.getElementById('depth-value').textContent === '8'"));
  ASSERT_TRUE(page().spin_until([&] { return bid_levels() == 8; }));
  eval("const s = document.getElementById('depth-slider'); s.value = '3';"
       "s.dispatchEvent(new Event('input'));");
  ASSERT_TRUE(page().spin_until([&] { return bid_levels() == 3; }));
  const Json state = eval_async("return await window.__CORVANE__.invoke('get_state');");
  EXPECT_EQ(state["depth"], 3);
  EXPECT_EQ(state["symbol"], "MSFT");
  EXPECT_EQ(state["connected"], true);

  // Disconnect with the button: the page says so and the updates stop.
  eval("document.getElementById('connect-btn').click()");
  ASSERT_TRUE(wait_until("document.getElementById('status-text').textContent === 'Disconnected'"));
  EXPECT_EQ(text("connect-btn"), "Connect");
  const long long count = update_count();
  page().spin_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(update_count(), count) << "no depth-update after the disconnect";

  // Ctrl+W asks the back end to close the window (held here: the window serves later tests; the
  // program's exit on its last window closing is tested with the real binary).
  backend().hold("close_window");
  press_key(GDK_KEY_w, GDK_CONTROL_MASK);
  ASSERT_TRUE(page().spin_until([&] { return !backend().calls_of("close_window").empty(); }));
  EXPECT_EQ(backend().calls_of("close_window").front().window, kMainWindow);
}

// Before the open, or a thinly traded stock: the initial book and then nothing.
class QuietMarket : public EndToEnd {
 protected:
  QuietMarket() : EndToEnd({"--no-stream", "--trade-rate", "0"}) {}
};

// Passes every event on to the shell, and tells when the first depth update has gone out.
class FirstDepthUpdate final : public AppHandle {
 public:
  explicit FirstDepthUpdate(SharedAppHandle inner) : inner_(std::move(inner)) {}
  std::future<void> sent() { return sent_.get_future(); }

  void emit(std::string_view event, std::string payload_json) override {
    inner_->emit(event, std::move(payload_json));
    if (event == "depth-update" && !done_.exchange(true)) sent_.set_value();
  }
  void set_title(std::string_view label, std::string title) override {
    inner_->set_title(label, std::move(title));
  }
  std::optional<std::string> set_always_on_top(std::string_view label, bool enabled) override {
    return inner_->set_always_on_top(label, enabled);
  }
  std::optional<std::string> close_window(std::string_view label) override {
    return inner_->close_window(label);
  }
  std::optional<std::string> set_extra_width(std::string_view label, std::uint64_t width) override {
    return inner_->set_extra_width(label, width);
  }

 private:
  SharedAppHandle inner_;
  std::promise<void> sent_;
  std::atomic<bool> done_{false};
};

TEST_F(QuietMarket, TheInitialBookIsDrawnWhetherTheSessionStartsWithTheProgramOrFromThePage) {
  // As the program starts with a symbol: the session's one depth update (40 rows a side) goes out
  // while the page is still loading. The main loop is not run meanwhile, so the page cannot
  // finish loading before it.
  page().begin_reload();
  auto app = std::make_shared<FirstDepthUpdate>(page().app());
  auto sent = app->sent();
  auto_connect(runtime_.executor(), app, state_, std::string("aapl"));
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  page().wait_for_load();
  ASSERT_TRUE(wait_until("document.getElementById('update-count').textContent === 'Updates: 80'"))
      << text("update-count");
  EXPECT_EQ(bid_levels(), 7);
  EXPECT_NE(text("tob-bid"), "--");
  EXPECT_NE(text("tob-ask"), "--");
  EXPECT_EQ(text("status-text"), "AAPL");

  // From the page: the same, drawn from the one update that follows the book.
  connect_by_enter("msft");
  ASSERT_TRUE(wait_until("document.getElementById('status-text').textContent === 'MSFT'"));
  ASSERT_TRUE(wait_until("Math.abs(parseFloat(document.getElementById('tob-bid').textContent) - 415) < 40"))
      << text("tob-bid");
  EXPECT_EQ(text("update-count"), "Updates: 80");
  EXPECT_EQ(bid_levels(), 7);
}

}  // namespace
}  // namespace varnel_gui::page_test
