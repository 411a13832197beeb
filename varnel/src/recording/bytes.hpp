#pragma once
// Little-endian integers and length-prefixed texts of the recording format.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::recording::detail {

template <class T>
void put(std::string& out, T value) {
  auto u = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

inline void put_text(std::string& out, std::string_view text) {
  const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF));
  put(out, n);
  out.append(text.substr(0, n));
}

// Reads fields front to back; every read after the bytes ran out gives nothing.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : rest_(bytes) {}

  template <class T>
  std::optional<T> get() {
    if (rest_.size() < sizeof(T)) return std::nullopt;
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      u |= static_cast<std::uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    }
    rest_.remove_prefix(sizeof(T));
    return static_cast<T>(u);
  }

  std::optional<std::string_view> bytes(std::size_t n) {
    if (rest_.size() < n) return std::nullopt;
    auto out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }

  std::optional<std::string> text() {
    auto n = get<std::uint16_t>();
    if (!n) return std::nullopt;
    auto b = bytes(*n);
    if (!b) return std::nullopt;
    return std::string(*b);
  }

  std::size_t left() const { return rest_.size(); }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace varnel::recording::detail
