// Recorded messages as frames for another client: its request id, its server version.
#include <fmt/format.h>

#include <charconv>
#include <type_traits>
#include <variant>

#include "varnel/ibkr/wire.hpp"
#include "varnel/recording.hpp"

namespace varnel::recording {

namespace wire = ibkr::wire;

namespace {

// Position of the request id among the fields after the message id, or nothing for a message
// that answers no request.
std::optional<int> request_id_field(int message_id, int sv) {
  switch (message_id) {
    case wire::incoming::kErrMsg: return sv < wire::since::kErrorTime ? 1 : 0;
    case wire::incoming::kContractData: return sv < wire::since::kSizeRules ? 1 : 0;
    case wire::incoming::kContractDataEnd:
    case wire::incoming::kMarketDepth:
    case wire::incoming::kMarketDepthL2: return 1;
    case wire::incoming::kTickByTick: return 0;
    default: return std::nullopt;
  }
}

// The same version: copy the fields, the request id's text replaced.
Status splice(std::string& out, std::string_view payload, int sv, std::int32_t request_id) {
  auto id = wire::message_id(payload);
  if (!id) return Error{id.error()};
  auto field = request_id_field(id.value(), sv);
  if (!field) return Error{fmt::format("message {} answers no request", id.value())};
  std::size_t begin = 0;
  for (int i = 0; i <= *field; ++i) {
    begin = payload.find('\0', begin);
    if (begin == std::string_view::npos) return Error{"the message ends before its request id"};
    ++begin;
  }
  const std::size_t end = payload.find('\0', begin);
  if (end == std::string_view::npos) return Error{"the message ends inside its request id"};
  // Read as the decoder reads it, so what a recording accepts always replays.
  const auto recorded_id = wire::parse_int(payload.substr(begin, end - begin));
  if (!recorded_id || recorded_id.value() < 0) return Error{"the message's request id is not that of a request"};
  char digits[16];
  auto [digits_end, ec] = std::to_chars(digits, digits + sizeof digits, request_id);
  const std::string_view id_text(digits, static_cast<std::size_t>(digits_end - digits));
  const std::size_t length = payload.size() - (end - begin) + id_text.size();
  if (length > wire::kMaxFrameLength) return Error{"the message is too long for a frame"};
  wire::append_length(out, static_cast<std::uint32_t>(length));
  out.append(payload.substr(0, begin));
  out.append(id_text);
  out.append(payload.substr(end));
  return ok_status();
}

Status reencode(std::string& out, std::string_view payload, int recorded_version, int client_version,
                std::int32_t request_id) {
  auto decoded = wire::decode_server_message(payload, recorded_version);
  if (!decoded) return Error{decoded.error()};
  return std::visit(
      [&](auto& m) -> Status {
        using M = std::decay_t<decltype(m)>;
        if constexpr (requires { m.req_id; } && !std::is_same_v<M, wire::Unknown>) {
          if constexpr (std::is_same_v<M, wire::ErrorMessage>) {
            if (m.req_id < 0) return Error{"a message about the connection answers no request"};
          }
          m.req_id = request_id;
          return wire::encode_to(out, m, client_version);
        } else {
          return Error{"the message answers no request"};
        }
      },
      decoded.value());
}

}  // namespace

Status append_replayed(std::string& out, std::string_view payload, int recorded_version, int client_version,
                       std::int32_t request_id) {
  if (recorded_version == client_version) return splice(out, payload, recorded_version, request_id);
  return reencode(out, payload, recorded_version, client_version, request_id);
}

}  // namespace varnel::recording
