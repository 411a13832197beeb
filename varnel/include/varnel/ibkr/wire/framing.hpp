#pragma once
// TWS API framing: the client hello, the server hello and length-prefixed frames.
// Pure functions over bytes; the caller owns the socket.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "varnel/result.hpp"

namespace varnel::ibkr::wire {

// The advertised version range. Above 193 the error message changes shape, from 201 the framing.
inline constexpr int kMinClientVersion = 100;
inline constexpr int kMaxClientVersion = 193;
// SMART depth exists from 146 on; the viewer cannot work with an older server.
inline constexpr int kMinUsableServerVersion = 146;
// IB's reference clients treat longer frames as a corrupt stream.
inline constexpr std::uint32_t kMaxFrameLength = 0xFFFFFF;
// The 4 bytes the client hello starts with.
inline constexpr std::string_view kApiPrefix{"API\0", 4};

// "API\0" + length + "v<min>..<max>" (or "v<min>" when both are equal) + optional " <options>".
std::string encode_client_hello(int min_version = kMinClientVersion,
                                int max_version = kMaxClientVersion,
                                std::string_view options = {});

// The version text of the client hello, the payload of the frame after "API\0".
struct ClientHello {
  int min_version = 0;
  int max_version = 0;
  std::string options;  // text after the first space, e.g. "+PACEAPI"
  bool operator==(const ClientHello&) const = default;
};
Result<ClientHello> decode_client_hello(std::string_view payload);

// The server's first frame: version and connection time, no message id.
struct ServerHello {
  int server_version = 0;
  std::string connection_time;
  bool operator==(const ServerHello&) const = default;
};
Result<std::string> encode_server_hello(const ServerHello& hello);
Result<ServerHello> decode_server_hello(std::string_view payload);

// Checks a negotiated version against what the client advertised and what the viewer needs.
Status check_server_version(int server_version);

// Appends the 4-byte big-endian length of a payload.
void append_length(std::string& out, std::uint32_t length);

// Splits a byte stream into frame payloads. Feed it whatever the socket returned; take frames
// with next() until it yields nothing. A payload view stays valid until the next feed/prepare.
class FrameReader {
 public:
  void feed(std::string_view bytes);
  // Zero-copy alternative to feed(): read into prepare(n), then commit what was read.
  std::span<char> prepare(std::size_t n);
  void commit(std::size_t n);

  // The next complete payload, nothing when more bytes are needed, or an error when the stream is
  // corrupt (the reader then stays failed: the connection must be dropped).
  Result<std::optional<std::string_view>> next();

  // Bytes received but not yet returned as frames.
  std::size_t buffered() const { return end_ - begin_; }

 private:
  void compact();

  std::string buf_;
  std::size_t begin_ = 0;  // first unconsumed byte
  std::size_t end_ = 0;    // end of received bytes (buf_ may be larger after prepare)
  std::optional<std::string> failure_;
};

}  // namespace varnel::ibkr::wire
