// Hellos and frames.
#include "varnel/ibkr/wire/framing.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "varnel/ibkr/wire/fields.hpp"

namespace varnel::ibkr::wire {

void append_length(std::string& out, std::uint32_t length) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
}

std::string encode_client_hello(int min_version, int max_version, std::string_view options) {
  std::string text = min_version == max_version ? fmt::format("v{}", min_version)
                                                : fmt::format("v{}..{}", min_version, max_version);
  if (!options.empty()) {
    text += ' ';
    text += options;
  }
  std::string out(kApiPrefix);
  append_length(out, static_cast<std::uint32_t>(text.size()));
  out += text;
  return out;
}

Result<ClientHello> decode_client_hello(std::string_view payload) {
  auto bad = [&] {
    return Error{fmt::format("malformed client hello '{}'", payload.substr(0, 40))};
  };
  ClientHello hello;
  std::string_view versions = payload;
  if (auto space = payload.find(' '); space != std::string_view::npos) {
    versions = payload.substr(0, space);
    hello.options = std::string(payload.substr(space + 1));
  }
  if (versions.size() < 2 || versions[0] != 'v') return bad();
  const char* p = versions.data() + 1;
  const char* end = versions.data() + versions.size();
  auto [after_min, ec1] = std::from_chars(p, end, hello.min_version);
  if (ec1 != std::errc{}) return bad();
  hello.max_version = hello.min_version;
  if (after_min != end) {
    if (end - after_min < 3 || after_min[0] != '.' || after_min[1] != '.') return bad();
    auto [after_max, ec2] = std::from_chars(after_min + 2, end, hello.max_version);
    if (ec2 != std::errc{} || after_max != end) return bad();
  }
  if (hello.min_version <= 0 || hello.max_version < hello.min_version) return bad();
  return hello;
}

Result<std::string> encode_server_hello(const ServerHello& hello) {
  std::string out;
  Status s = FrameWriter(out).int64(hello.server_version).text(hello.connection_time, "connection time").finish();
  if (!s) return Error{s.error()};
  return out;
}

Result<ServerHello> decode_server_hello(std::string_view payload) {
  FieldReader r(payload, "server hello");
  ServerHello hello;
  hello.server_version = r.int32("serverVersion");
  hello.connection_time = r.display_text("connectionTime", false);
  if (!r.failed() && hello.server_version <= 0) {
    return Error{fmt::format("server hello: invalid server version {}", hello.server_version)};
  }
  return r.finish<ServerHello>(std::move(hello));
}

Status check_server_version(int v) {
  if (v < kMinClientVersion || v > kMaxClientVersion) {
    return Error{fmt::format("server version {} is outside the supported range {}..{}", v,
                             kMinClientVersion, kMaxClientVersion)};
  }
  if (v < kMinUsableServerVersion) {
    return Error{fmt::format("server version {} is too old: SMART depth needs {}", v,
                             kMinUsableServerVersion)};
  }
  return ok_status();
}

void FrameReader::compact() {
  if (begin_ == 0) return;
  std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
}

std::span<char> FrameReader::prepare(std::size_t n) {
  compact();
  if (buf_.size() < end_ + n) buf_.resize(end_ + n);
  return {buf_.data() + end_, n};
}

void FrameReader::commit(std::size_t n) { end_ += std::min(n, buf_.size() - end_); }

void FrameReader::feed(std::string_view bytes) {
  auto room = prepare(bytes.size());
  std::memcpy(room.data(), bytes.data(), bytes.size());
  commit(bytes.size());
}

Result<std::optional<std::string_view>> FrameReader::next() {
  if (failure_) return Error{*failure_};
  if (end_ - begin_ < 4) return std::optional<std::string_view>{};
  const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + begin_);
  std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
  if (length > kMaxFrameLength) {
    failure_ = fmt::format("corrupt stream: frame length {} exceeds the limit of {} bytes", length,
                           kMaxFrameLength);
    return Error{*failure_};
  }
  if (end_ - begin_ - 4 < length) return std::optional<std::string_view>{};
  std::string_view payload(buf_.data() + begin_ + 4, length);
  begin_ += 4 + length;
  return std::optional<std::string_view>{payload};
}

}  // namespace varnel::ibkr::wire
