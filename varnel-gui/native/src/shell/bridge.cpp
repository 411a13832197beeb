#include "shell/bridge.hpp"

#include <atomic>
#include <utility>

#include "shell/main_thread.hpp"

namespace varnel_gui::shell {
namespace {

// Captures the message channel at document start, so a page script cannot swap it out later.
constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.corvane;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  const errorText = (e) => (e instanceof Error ? e.message : String(e));
  const report = (e) => (typeof reportError === 'function' ? reportError(e) : console.error(e));

  async function invoke(command, args) {
    let message;
    try {
      message = JSON.stringify({ command: String(command), args: args === undefined ? null : args });
    } catch (e) {
      throw `invalid args for command \`${String(command)}\`: ${errorText(e)}`;
    }
    let text;
    try {
      text = await post(message);
    } catch (e) {
      throw errorText(e);
    }
    const answer = JSON.parse(text);
    if (answer.ok) return answer.value;
    throw answer.error;
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen: the handler must be a function');
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const set = listeners.get(name);
    set.add(handler);
    return () => { set.delete(handler); };
  }

  function deliver(event, payloadText) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      console.error(`event ${event}: payload is not JSON`);
      return;
    }
    for (const handler of Array.from(set)) {
      try {
        handler({ event, payload });
      } catch (e) {
        report(e);
      }
    }
  }

  Object.defineProperty(window, '__CORVANE__', {
    value: Object.freeze({ invoke, listen, __deliver: deliver }),
  });
})();
)JS";

std::string js_string(std::string_view text) {
  // ASCII-only output keeps the literal valid whatever the text holds (U+2028, bad UTF-8).
  return nlohmann::json(std::string(text)).dump(-1, ' ', true,
                                                nlohmann::json::error_handler_t::replace);
}

// One invocation's answer channel. The WebKit reply is handed to the main thread with the first
// answer; an invocation dropped unanswered is rejected rather than left pending forever.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))) {}
  ~PendingReply() { answer(failure_envelope("the command ended without an answer")); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(std::string envelope) {
    if (answered_.exchange(true)) return;
    post_to_main([reply = reply_, context = context_, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

}  // namespace

const char* bridge_script() { return kBridgeScript; }

std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__CORVANE__.__deliver(" + js_string(event) + "," + js_string(payload_json) +
         ");void 0;";
}

std::variant<Invocation, std::string> parse_invocation(std::string_view message) {
  auto parsed = nlohmann::json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::string("malformed invocation");
  auto command = parsed.find("command");
  if (command == parsed.end() || !command->is_string()) {
    return std::string("malformed invocation: no command name");
  }
  Invocation invocation{command->get<std::string>(), nlohmann::json::object()};
  if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
    invocation.args = std::move(*args);
  }
  return invocation;
}

std::string success_envelope(std::string_view result_json) {
  if (!nlohmann::json::accept(result_json)) {
    return failure_envelope("the command answered with a result that is not JSON");
  }
  std::string envelope = R"({"ok":true,"value":)";
  envelope.append(result_json);
  envelope.push_back('}');
  return envelope;
}

std::string failure_envelope(std::string_view error_text) {
  return R"({"ok":false,"error":)" + js_string(error_text) + "}";
}

Bridge::Bridge(WebKitUserContentManager* manager, InvokeHandler on_invoke)
    : manager_(static_cast<WebKitUserContentManager*>(g_object_ref(manager))),
      on_invoke_(std::move(on_invoke)) {
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, script);
  webkit_user_script_unref(script);
  signal_id_ = g_signal_connect(manager_, "script-message-with-reply-received::corvane",
                                G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager_, kMessageHandlerName, nullptr);
}

Bridge::~Bridge() {
  webkit_user_content_manager_unregister_script_message_handler(manager_, kMessageHandlerName);
  g_signal_handler_disconnect(manager_, signal_id_);
  g_object_unref(manager_);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  std::variant<Invocation, std::string> parsed = std::string("malformed invocation");
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    parsed = parse_invocation(text);
    g_free(text);
  }
  if (auto* error = std::get_if<std::string>(&parsed)) {
    pending->answer(failure_envelope(*error));
    return TRUE;
  }
  Reply answer = [pending](bool ok, std::string value) {
    pending->answer(ok ? success_envelope(value) : failure_envelope(value));
  };
  static_cast<Bridge*>(self)->on_invoke_(std::get<Invocation>(std::move(parsed)),
                                         std::move(answer));
  return TRUE;
}

}  // namespace varnel_gui::shell
