// The shell's pure parts: command argument checks, invocation messages, answer envelopes, event
// scripts, the URIs the web view may open and the engine workarounds' conditions.
#include <gtest/gtest.h>

#include <regex>

#include "shell/bridge.hpp"
#include "shell/commands.hpp"
#include "shell/engine_workarounds.hpp"
#include "shell/page_scheme.hpp"
#include "shell/shell.hpp"

namespace varnel_gui::shell {
namespace {

using Json = nlohmann::json;

// Each row goes through check_invocation alone, so no command runs. A new command or a changed
// argument type needs rows here for both the accepted and the refused form.
TEST(ShellCommands, ChecksEveryCommandsArguments) {
  struct Case {
    const char* command;
    const char* args;
    const char* refusal;  // null when accepted
  };
  // Only presence and JSON type are checked: an empty symbol and a depth of 0 pass, and extra keys
  // such as `more` or `label` are ignored. 18446744073709551615 is the largest unsigned 64-bit
  // value and still counts as an integer, while 7.0 is refused because JSON parsing makes it a
  // float. A null depth counts as present, so it gets the type message and not the missing-key
  // one. Names must match exactly, which is why `connect ` with a trailing space is unknown.
  const Case cases[] = {
      {"connect", R"({"symbol":"AAPL","depth":7})", nullptr},
      {"connect", R"({"symbol":"","depth":0,"more":[1]})", nullptr},
      {"connect", R"({"symbol":"AAPL","depth":18446744073709551615})", nullptr},
      {"connect", R"({"depth":7})", "invalid args `symbol` for command `connect`: missing required key `symbol`"},
      {"connect", R"({"symbol":"AAPL","depth":-3})", "invalid args `depth` for command `connect`: expected a non-negative integer"},
      {"connect", R"({"symbol":"AAPL","depth":7.5})", "invalid args `depth` for command `connect`: expected a non-negative integer"},
      {"connect", R"({"symbol":"AAPL","depth":7.0})", "invalid args `depth` for command `connect`: expected a non-negative integer"},
      {"connect", R"({"symbol":["AAPL"],"depth":7})", "invalid args `symbol` for command `connect`: expected a string"},
      {"set_depth", R"({"depth":50})", nullptr},
      {"set_depth", R"({"depth":true})", "invalid args `depth` for command `set_depth`: expected a non-negative integer"},
      {"set_depth", R"({"depth":null})", "invalid args `depth` for command `set_depth`: expected a non-negative integer"},
      {"set_always_on_top", R"({"enabled":false})", nullptr},
      {"set_always_on_top", R"({"enabled":0})", "invalid args `enabled` for command `set_always_on_top`: expected a boolean"},
      {"set_book_history", R"({"enabled":true})", nullptr},
      {"set_book_history", R"({})", "invalid args `enabled` for command `set_book_history`: missing required key `enabled`"},
      {"set_extra_width", R"({"width":600})", nullptr},
      {"set_extra_width", R"({"width":-600})", "invalid args `width` for command `set_extra_width`: expected a non-negative integer"},
      {"disconnect", "{}", nullptr},
      {"get_state", "{}", nullptr},
      {"close_window", R"({"label":"other"})", nullptr},
      {"close_window", "[]", "invalid args for command `close_window`: expected an object"},
      {"connect ", "{}", "unknown command `connect `"},
      {"", "{}", "unknown command ``"},
      {"run_command", "{}", "unknown command `run_command`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // The answer is an optional: empty means accepted, otherwise it holds the refusal text.
    const auto refusal = check_invocation(c.command, Json::parse(c.args));
    if (c.refusal == nullptr) {
      EXPECT_EQ(refusal, std::nullopt);
    } else {
      // The whole text is compared, so rewording a message in the check means changing its row
      // too. Wrapping the expected text in an optional lets a wrongly accepted call fail the
      // comparison without reading an empty value.
      EXPECT_EQ(refusal, std::optional<std::string>(c.refusal));
    }
  }
}

TEST(ShellBridge, ReadsInvocationMessages) {
  // parse_invocation returns either an Invocation or an error text; std::get throws on the latter,
  // which fails the test at once.
  auto ok = std::get<Invocation>(parse_invocation(R"({"command":"set_depth","args":{"depth":3}})"));
  EXPECT_EQ(ok.command, "set_depth");
  EXPECT_EQ(ok.args, Json::parse(R"({"depth":3})"));
  // Null args become an empty object, so a command without arguments still passes the check that
  // args is an object.
  auto bare = std::get<Invocation>(parse_invocation(R"({"command":"get_state","args":null})"));
  EXPECT_EQ(bare.args, Json::object());
  auto odd = std::get<Invocation>(parse_invocation(R"({"command":"x","args":5})"));
  EXPECT_EQ(odd.args, 5);  // left for the argument check to refuse

  // The last three are valid JSON but still no invocation: one lacks the command, one has a number
  // for it, and one is a bare string.
  for (const char* bad : {"", "not json", "[]", R"({"args":{}})", R"({"command":7})", "\"get_state\""}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_invocation(bad)));
  }
}

TEST(ShellBridge, EnvelopesCarryResultsAndErrorTexts) {
  // success_envelope takes text that is already JSON, whereas failure_envelope takes plain text
  // and must quote it. Both sides are parsed before comparing, so key order and spacing don't
  // matter.
  EXPECT_EQ(Json::parse(success_envelope("null")), Json::parse(R"({"ok":true,"value":null})"));
  EXPECT_EQ(Json::parse(success_envelope(R"({"a":[1,"x"]})")),
            Json::parse(R"({"ok":true,"value":{"a":[1,"x"]}})"));
  EXPECT_EQ(Json::parse(success_envelope("{broken")),
            Json::parse(R"({"ok":false,"error":"the command answered with a result that is not JSON"})"));
  // Pasted unchecked between `{"ok":true,"value":` and `}`, this text would give two objects with
  // balanced braces. The result therefore has to be a single JSON value by itself.
  EXPECT_EQ(Json::parse(success_envelope("1} , {\"ok\":false")),
            Json::parse(R"({"ok":false,"error":"the command answered with a result that is not JSON"})"));
  EXPECT_EQ(Json::parse(failure_envelope("a \"b\" \\ \n c")),
            Json({{"ok", false}, {"error", "a \"b\" \\ \n c"}}));
}

TEST(ShellBridge, EventScriptsQuoteNameAndPayloadAsAsciiStringLiterals) {
  // The name tries to end its string literal and the call. The payload holds U+2028 as a real
  // character, which must come out as the six ASCII characters of its escape.
  const std::string script = event_script("x\");alert(1);//", "{\"t\":\"\u2028</script>\"}");
  EXPECT_EQ(script,
            R"(window.__CORVANE__.__deliver("x\");alert(1);//","{\"t\":\"\u2028</script>\"}");void 0;)");
  // The loop variable is unsigned because a signed char would make bytes from 0x80 up negative,
  // and they would pass the comparison.
  for (unsigned char c : script) EXPECT_LT(c, 0x80);
  // Bytes that are not UTF-8 are replaced, never passed on or thrown.
  EXPECT_EQ(event_script("e", "\xff"), R"(window.__CORVANE__.__deliver("e","\ufffd");void 0;)");
}

TEST(ShellScheme, OnlyTheAppsOwnOriginIsAPage) {
  EXPECT_TRUE(is_page_uri("corvane://app/index.html"));
  EXPECT_TRUE(is_page_uri("corvane://app/index.html#top"));
  EXPECT_TRUE(is_page_uri("corvane://app/other"));  // navigable; the scheme answers 404
  // A port or a user name makes a different origin even when the host is `app`, and
  // `corvane:index.html` has no host at all.
  for (const char* uri : {"corvane://evil/index.html", "corvane://app:8080/index.html",
                          "corvane://user@app/index.html", "http://127.0.0.1/index.html",
                          "file:///etc/passwd", "about:blank", "data:text/html,x",
                          "javascript:alert(1)", "corvane:index.html", "", "not a uri"}) {
    EXPECT_FALSE(is_page_uri(uri)) << uri;
  }
  // A null pointer is answered with false, like an empty string.
  EXPECT_FALSE(is_page_uri(nullptr));
}

TEST(EngineWorkarounds, DmaBufRendererIsOffOnlyWhereItFailsOrHasNoGpu) {
  struct Case {
    RendererEnvironment env;  // user_chose, x11, nvidia_proprietary, render_node
    bool off;
  };
  // The user's choice is decided first, then a missing render node turns the renderer off on X11
  // and Wayland alike. With a node present, only NVIDIA and X11 together do so: {false, true,
  // true, true} gives true, but clearing x11 gives false. The flags are filled by position, so
  // reordering the struct's bools would silently change what the rows mean.
  const Case cases[] = {
      {{false, true, false, true}, false},   // X11 with a working GPU: the fast path stays
      {{false, false, false, true}, false},  // Wayland with a GPU
      {{false, false, true, true}, false},   // NVIDIA on Wayland
      {{false, true, true, true}, true},     // NVIDIA on X11: known to leave the window blank
      {{false, true, false, false}, true},   // no render node (Xvfb)
      {{false, false, false, false}, true},  // no render node on Wayland either
      {{true, true, true, false}, false},    // the user's own setting, whatever it is, stays
      {{true, false, false, false}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(disable_dmabuf_renderer(c.env), c.off)
        << "user " << c.env.user_chose << " x11 " << c.env.x11 << " nvidia "
        << c.env.nvidia_proprietary << " render node " << c.env.render_node;
  }
}

TEST(ShellIdentity, NamesTheToolkitsInUse) {
  // regex_match needs the whole name to fit: the major versions are fixed, the minor ones are
  // free, and a patch number would fail.
  EXPECT_TRUE(std::regex_match(shell_name(), std::regex(R"(GTK 3\.\d+ \+ WebKitGTK 2\.\d+)")))
      << shell_name();
  // This pins the policy's length, so adding or removing a character there means updating the
  // number here.
  EXPECT_EQ(std::string(kContentSecurityPolicy).size(), 53u);
}

}  // namespace
}  // namespace varnel_gui::shell
