#pragma once
// Recordings of a TWS session (docs/recording-format.md): a header, then length-prefixed records,
// each holding one server message's payload as the gateway's fields, its arrival time and the
// request it answered. Pure functions over bytes: the recorder writes with them, the simulator's
// replay mode, the tests and the fuzzer read with them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnel/result.hpp"

namespace varnel::recording {

// "CVREC" and the bytes that show a file mangled by a text-mode copy (as PNG's signature does).
inline constexpr std::string_view kMagic{"CVREC\r\n\x1a", 8};
inline constexpr std::uint16_t kFormatVersion = 1;
inline constexpr std::string_view kFileExtension = ".cvrec";
// A record holds one TWS frame payload (at most 0xFFFFFF bytes) after its time and kind.
inline constexpr std::size_t kRecordPrefixBytes = 8 + 1;
inline constexpr std::size_t kMaxRecordBody = kRecordPrefixBytes + 0xFFFFFF;

struct Header {
  std::string symbol;
  std::int32_t server_version = 0;  // negotiated with the gateway; the payloads' layout
  std::int64_t start_unix_ns = 0;
  std::string program_version;
  std::int32_t depth_rows = 0;  // rows per side the depth request asked for
  bool operator==(const Header&) const = default;
};

// Which of the recorder's three requests a message answered, or the closing record.
enum class RecordKind : std::uint8_t {
  ContractDetails = 1,  // CONTRACT_DATA, CONTRACT_DATA_END, ERR_MSG
  Depth = 2,            // MARKET_DEPTH, MARKET_DEPTH_L2, ERR_MSG
  Trades = 3,           // TICK_BY_TICK, ERR_MSG
  End = 4,              // how the recording ended (see EndCause); always the last record
};

enum class EndCause : std::uint8_t {
  Stopped = 1,      // Ctrl+C or SIGTERM
  GatewayLost = 2,  // the connection to TWS ended
  Failed = 3,       // the recorder could not go on (a request refused, a write failed)
};

struct End {
  EndCause cause = EndCause::Stopped;
  std::string reason;
  bool operator==(const End&) const = default;
};

// ---------------------------------------------------------------- writing

std::string encode_header(const Header& header);
// Appends one record. `payload` is a TWS frame payload (no length prefix), or an End's bytes.
void append_record(std::string& out, std::int64_t time_ns, RecordKind kind, std::string_view payload);
std::string encode_end(const End& end);

// ---------------------------------------------------------------- reading

struct RecordView {
  std::int64_t time_ns = 0;
  RecordKind kind = RecordKind::Depth;
  std::string_view payload;
};

// What a reader made of a file's bytes. `damage` is empty when every byte was a whole, readable
// record; otherwise it says where reading stopped and why, and `records` are those before it.
struct Parsed {
  Header header;
  std::vector<RecordView> records;  // views into the parsed bytes; the End record is not among them
  std::optional<End> end;           // nothing when the file stops without its End record
  std::string damage;
};

// Refuses bytes that are no recording this build can read (empty, wrong magic, a newer format
// version, a cut or malformed header) with a text that says so. Records are checked one by one:
// a kind that does not exist, a payload that is not a TWS message of that kind at the header's
// server version, or a record cut short stops reading there, with `damage` set.
Result<Parsed> parse(std::string_view bytes);

// A whole file read into memory and parsed; the views point into `bytes`.
struct Recording {
  std::string bytes;
  Parsed parsed;
};
// Errors name the file: "<path>: not a Corvane recording (wrong magic)".
Result<std::unique_ptr<Recording>> load(const std::filesystem::path& path);

std::string_view kind_name(RecordKind kind);
std::string_view cause_name(EndCause cause);

// ---------------------------------------------------------------- replaying

// Appends one frame (length prefix and payload) carrying `payload`, a message recorded at
// `recorded_version`, for a client at `client_version`, with its request id set to `request_id`.
// At the same version only the id field is rewritten; otherwise the message is decoded and encoded
// again. Fails, leaving `out` as it was, for a payload that is not a request's message.
Status append_replayed(std::string& out, std::string_view payload, int recorded_version,
                       int client_version, std::int32_t request_id);

}  // namespace varnel::recording
