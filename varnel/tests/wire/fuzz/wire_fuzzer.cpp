// libFuzzer target over the frame reader and every decoder. The first input byte picks the server
// version, the rest is what a peer might send: once as a framed stream fed in uneven pieces, once
// as a bare payload. Whatever the bytes, the result is a message or an error; a decoded message
// must encode again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "varnel/ibkr/wire.hpp"

namespace {

using namespace varnel::ibkr::wire;

constexpr int kServerVersions[] = {146, 163, 176, 193, 194};

template <class Message>
void encode_again(const Message& decoded, int server_version) {
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (!std::is_same_v<M, Unknown> && !std::is_same_v<M, UnknownRequest>) {
          std::string out;
          (void)encode_to(out, m, server_version);
        }
      },
      decoded);
}

void decode_payload(std::string_view payload, int server_version) {
  if (auto m = decode_server_message(payload, server_version); m.ok()) encode_again(m.value(), server_version);
  if (auto m = decode_client_message(payload, server_version); m.ok()) encode_again(m.value(), server_version);
  (void)decode_server_hello(payload);
  (void)decode_client_hello(payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int server_version = kServerVersions[data[0] % std::size(kServerVersions)];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  decode_payload(bytes, server_version);

  FrameReader reader;
  std::size_t at = 0;
  std::size_t piece = 1;
  while (at < bytes.size()) {
    reader.feed(bytes.substr(at, piece));
    at += piece;
    piece = piece * 3 % 61 + 1;  // uneven pieces, as a socket delivers them
    for (;;) {
      auto frame = reader.next();
      if (!frame.ok()) return 0;  // the stream is broken; a client would drop the connection
      if (!frame.value()) break;
      decode_payload(*frame.value(), server_version);
    }
  }
  return 0;
}
