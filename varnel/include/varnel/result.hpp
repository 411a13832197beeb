#pragma once
// A value or a failure: how failures cross component boundaries. Code decides on an error's kind
// (and TWS's code); the message is for people.
#include <string>
#include <utility>
#include <variant>

namespace varnel {

enum class ErrorKind {
  Failed,          // anything without a kind of its own (a bad argument, a text with a NUL byte)
  Tws,             // TWS reported it: `code` holds TWS's error code
  Refused,         // no connection: nothing listens there, or the host is unknown or unreachable
  ConnectionLost,  // the connection closed or failed while in use
  TimedOut,        // the peer accepted the connection but did not answer in time
  Protocol,        // bytes that are not a valid message
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Failed;
  int code = 0;  // TWS's error code when kind is Tws

  bool is_tws(int tws_code) const { return kind == ErrorKind::Tws && code == tws_code; }
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // The value built in place from `args`, without a move of a temporary T.
  template <class... Args>
  explicit Result(std::in_place_t, Args&&... args)
      : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  const Error& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success without a value.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace varnel
