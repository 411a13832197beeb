/*
 * Rebuilds wire frames from the items the client has already decoded. Each public overload ends in
 * encode(), which fills the caller's scratch string with one frame; stream items first pass
 * through encode_common(), which turns notices and errors back into error messages under the
 * stream's request id. The same scratch can serve for item after item, but a payload view taken
 * from it is good only until the next call.
 */
#include "payloads.hpp"

#include <fmt/format.h>

#include <variant>

namespace varnel_record {

namespace wire = varnel::ibkr::wire;

namespace {

template <class Message>
bool encode(std::string& scratch, const Message& m, int sv) {
  scratch.clear();
  return wire::encode_to(scratch, m, sv).ok();
}

// The client hands errors out as "TWS error <code>: <text>"; the gateway sent only the text.
std::string gateway_text(const varnel::ibkr::RequestError& e) {
  // With code 200 the prefix is "TWS error 200: ", 15 characters, and the text after it is
  // returned. A message that does not start with its own code's prefix is kept whole.
  const std::string prefix = fmt::format("TWS error {}: ", e.code);
  return e.message.starts_with(prefix) ? e.message.substr(prefix.size()) : e.message;
}

template <class Item>
bool encode_common(std::string& scratch, std::int32_t req_id, const Item& item, int sv) {
  return std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        // Notices and request errors are client types, so they are mapped by hand; the other
        // alternatives are passed to the encoder as they are.
        if constexpr (std::is_same_v<M, varnel::ibkr::Notice>) {
          return encode(scratch, wire::ErrorMessage{req_id, m.code, m.message, "", 0}, sv);
        } else if constexpr (std::is_same_v<M, varnel::ibkr::RequestError>) {
          if (m.code == 0) return false;  // the client's own: TWS sent a frame it could not read
          return encode(scratch, wire::ErrorMessage{req_id, m.code, gateway_text(m), "", 0}, sv);
        } else {
          return encode(scratch, m, sv);
        }
      },
      item);
}

}  // namespace

bool encode_item(std::string& scratch, std::int32_t req_id, const varnel::ibkr::DepthItem& item, int sv) {
  return encode_common(scratch, req_id, item, sv);
}
bool encode_item(std::string& scratch, std::int32_t req_id, const varnel::ibkr::TickItem& item, int sv) {
  return encode_common(scratch, req_id, item, sv);
}
bool encode_item(std::string& scratch, const wire::ContractData& item, int sv) { return encode(scratch, item, sv); }
bool encode_item(std::string& scratch, const wire::ContractDataEnd& item, int sv) {
  return encode(scratch, item, sv);
}

}  // namespace varnel_record
