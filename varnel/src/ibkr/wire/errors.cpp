// ERR_MSG classification.
#include "varnel/ibkr/wire/errors.hpp"

#include <fmt/format.h>

namespace varnel::ibkr::wire {

bool is_notice_code(int c) {
  return (c >= 2100 && c <= 2199) || c == 10167 || c == 10090 || c == code::kDepthReset;
}

bool is_system_code(int c) { return c >= 1100 && c <= 1102; }

ErrorClass classify(std::int32_t req_id, int c) {
  if (req_id < 0) return c == code::kClientIdInUse ? ErrorClass::ClientIdInUse : ErrorClass::ConnectionNotice;
  return is_notice_code(c) ? ErrorClass::RequestNotice : ErrorClass::RequestError;
}

std::string describe(const ErrorMessage& m) { return fmt::format("TWS error {}: {}", m.code, m.message); }

Error tws_error(const ErrorMessage& m) { return Error{describe(m), ErrorKind::Tws, m.code}; }

}  // namespace varnel::ibkr::wire
