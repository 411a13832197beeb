#pragma once
// Checking a symbol before anything is sent for it (it goes into TWS requests, log lines and the
// window title).
#include <optional>
#include <string>
#include <string_view>

namespace varnel_gui {

// Why a cleaned symbol must not be sent: it holds a control character, an invisible format
// character (such as U+200B), a line or paragraph separator, or bytes that are not UTF-8. The
// reason names the character by its code, never by its bytes. Nothing when it may be sent; TWS
// itself answers a symbol it does not know.
std::optional<std::string> symbol_refusal(std::string_view symbol);

}  // namespace varnel_gui
