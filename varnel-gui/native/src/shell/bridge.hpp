#pragma once
// The page's bridge: a global object, installed before any page script runs, through which the page
// invokes commands and listens to events. Invocations travel as JSON text to a script message
// handler with reply; events travel as JSON text in a script evaluated by the web view.
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "shell/command_handler.hpp"

namespace varnel_gui::shell {

inline constexpr const char* kBridgeGlobal = "__CORVANE__";
inline constexpr const char* kMessageHandlerName = "corvane";

// The user script that defines window.__CORVANE__ with invoke(command, args) and
// listen(event, handler).
const char* bridge_script();

// A script that delivers one event to the page's listeners. Event name and payload enter it only
// as JSON string literals; the page parses the payload and drops it when it is not valid JSON.
std::string event_script(std::string_view event, std::string_view payload_json);

struct Invocation {
  std::string command;
  nlohmann::json args;  // always an object for a well-formed message without args
};

// Reads one message posted by invoke(); the error text when it is not one.
std::variant<Invocation, std::string> parse_invocation(std::string_view message);

// The envelopes the bridge turns into a resolved or a rejected promise.
std::string success_envelope(std::string_view result_json);
std::string failure_envelope(std::string_view error_text);

// Installs the bridge script and the message handler on a web view's content manager. Every
// invocation goes to `on_invoke` on the main thread together with its reply.
class Bridge {
 public:
  using InvokeHandler = std::function<void(Invocation, Reply)>;

  Bridge(WebKitUserContentManager* manager, InvokeHandler on_invoke);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);

  WebKitUserContentManager* manager_;
  InvokeHandler on_invoke_;
  gulong signal_id_ = 0;
};

}  // namespace varnel_gui::shell
