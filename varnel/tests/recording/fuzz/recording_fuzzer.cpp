// libFuzzer target over the recording reader: whatever the bytes, parse() gives a recording or an
// error, and every record it accepts replays, to a client at the recorded version (only the
// request id changes, and the frame must read back) and to an older one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "varnel/ibkr/wire.hpp"
#include "varnel/recording.hpp"

namespace {

namespace rec = varnel::recording;
namespace wire = varnel::ibkr::wire;

void replays_at_its_version(std::string_view payload, int sv) {
  std::string out;
  if (!rec::append_replayed(out, payload, sv, sv, 12345).ok()) __builtin_trap();
  wire::FrameReader reader;
  reader.feed(out);
  auto frame = reader.next();
  if (!frame.ok() || !frame.value() || reader.buffered() != 0) __builtin_trap();
  if (!wire::decode_server_message(*frame.value(), sv).ok()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = rec::parse(bytes);
  if (!parsed.ok()) return 0;
  const int sv = parsed.value().header.server_version;
  std::string older;
  for (const auto& record : parsed.value().records) {
    replays_at_its_version(record.payload, sv);
    older.clear();
    (void)rec::append_replayed(older, record.payload, sv, wire::kMinUsableServerVersion, 7);
  }
  return 0;
}
