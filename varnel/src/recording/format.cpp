// Writing and reading the recording format; the layout is described in docs/recording-format.md.
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <variant>

#include "recording/bytes.hpp"
#include "varnel/ibkr/wire.hpp"
#include "varnel/recording.hpp"

namespace varnel::recording {

namespace wire = ibkr::wire;
using detail::Cursor;
using detail::put;
using detail::put_text;

std::string_view kind_name(RecordKind kind) {
  switch (kind) {
    case RecordKind::ContractDetails: return "contract details";
    case RecordKind::Depth: return "depth";
    case RecordKind::Trades: return "trades";
    case RecordKind::End: return "end";
  }
  return "unknown";
}

std::string_view cause_name(EndCause cause) {
  switch (cause) {
    case EndCause::Stopped: return "stopped";
    case EndCause::GatewayLost: return "gateway lost";
    case EndCause::Failed: return "failed";
  }
  return "unknown";
}

// ---------------------------------------------------------------- writing

std::string encode_header(const Header& header) {
  std::string body;
  put_text(body, header.symbol);
  put(body, header.server_version);
  put(body, header.start_unix_ns);
  put_text(body, header.program_version);
  put(body, header.depth_rows);
  std::string out(kMagic);
  put(out, kFormatVersion);
  put(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  return out;
}

void append_record(std::string& out, std::int64_t time_ns, RecordKind kind, std::string_view payload) {
  put(out, static_cast<std::uint32_t>(kRecordPrefixBytes + payload.size()));
  put(out, time_ns);
  put(out, static_cast<std::uint8_t>(kind));
  out.append(payload);
}

std::string encode_end(const End& end) {
  std::string out;
  put(out, static_cast<std::uint8_t>(end.cause));
  out += end.reason;
  return out;
}

// ---------------------------------------------------------------- reading

namespace {

Result<Header> parse_header(Cursor& in) {
  auto version = in.get<std::uint16_t>();
  if (!version) return Error{"the header is cut short"};
  if (*version == 0) return Error{"format version 0 does not exist: the header is damaged"};
  if (*version > kFormatVersion) {
    return Error{fmt::format("written in format version {} by a newer Corvane; this build reads up to "
                             "version {}",
                             *version, kFormatVersion)};
  }
  auto length = in.get<std::uint32_t>();
  if (!length) return Error{"the header is cut short"};
  auto body = in.bytes(*length);
  if (!body) return Error{"the header is cut short"};
  // Fields a later version 1 writer appends are skipped with the rest of the body.
  Cursor h(*body);
  Header header;
  auto symbol = h.text();
  auto sv = h.get<std::int32_t>();
  auto start = h.get<std::int64_t>();
  auto program = h.text();
  auto rows = h.get<std::int32_t>();
  if (!symbol || !sv || !start || !program || !rows) return Error{"the header is malformed"};
  if (symbol->empty()) return Error{"the header names no symbol"};
  if (*sv < wire::kMinUsableServerVersion || *sv > wire::kMaxClientVersion) {
    return Error{fmt::format("recorded at server version {}; this build reads {} to {}", *sv,
                             wire::kMinUsableServerVersion, wire::kMaxClientVersion)};
  }
  header.symbol = std::move(*symbol);
  header.server_version = *sv;
  header.start_unix_ns = *start;
  header.program_version = std::move(*program);
  header.depth_rows = *rows;
  return header;
}

// Every recorded message answers one of the recorder's requests: a negative id is about the
// connection, which a replay cannot give to a client's request.
bool answers_a_request(const wire::ServerMessage& m) {
  return std::visit(
      [](const auto& message) {
        if constexpr (requires { message.req_id; }) {
          return message.req_id >= 0;
        } else {
          return false;
        }
      },
      m);
}

bool kind_holds(RecordKind kind, const wire::ServerMessage& m) {
  if (!answers_a_request(m)) return false;
  if (std::holds_alternative<wire::ErrorMessage>(m)) return true;
  switch (kind) {
    case RecordKind::ContractDetails:
      return std::holds_alternative<wire::ContractData>(m) || std::holds_alternative<wire::ContractDataEnd>(m);
    case RecordKind::Depth:
      return std::holds_alternative<wire::MarketDepth>(m) || std::holds_alternative<wire::MarketDepthL2>(m);
    case RecordKind::Trades: return std::holds_alternative<wire::TickByTick>(m);
    case RecordKind::End: return false;
  }
  return false;
}

// Why a record's payload cannot be replayed, or nothing when it can.
std::optional<std::string> payload_problem(RecordKind kind, std::string_view payload, int sv) {
  auto message = wire::decode_server_message(payload, sv);
  if (!message) return message.error();
  if (!kind_holds(kind, message.value())) {
    auto id = wire::message_id(payload);
    return fmt::format("a {} message in a {} record",
                       id ? wire::server_message_name(id.value()) : std::string_view("malformed"),
                       kind_name(kind));
  }
  return std::nullopt;
}

}  // namespace

Result<Parsed> parse(std::string_view bytes) {
  if (bytes.empty()) return Error{"empty file: not a recording"};
  if (bytes.size() < kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic) {
    if (bytes.size() < kMagic.size() && kMagic.starts_with(bytes)) return Error{"the header is cut short"};
    return Error{"not a Corvane recording (wrong magic)"};
  }
  Cursor in(bytes.substr(kMagic.size()));
  auto header = parse_header(in);
  if (!header) return Error{header.error()};
  Parsed out;
  out.header = std::move(header).value();
  const int sv = out.header.server_version;

  for (std::size_t number = 1;; ++number) {
    const std::size_t at = bytes.size() - in.left();
    if (in.left() == 0) break;
    if (out.end) {
      out.damage = fmt::format("{} bytes follow the end record (byte {})", in.left(), at);
      break;
    }
    auto length = in.get<std::uint32_t>();
    if (!length) {
      out.damage = fmt::format("record {} at byte {} is cut short inside its length", number, at);
      break;
    }
    if (*length < kRecordPrefixBytes || *length > kMaxRecordBody) {
      out.damage = fmt::format("record {} at byte {} has an impossible length ({})", number, at, *length);
      break;
    }
    if (in.left() < *length) {
      out.damage = fmt::format("record {} at byte {} is cut short ({} of {} bytes)", number, at, in.left(),
                               *length);
      break;
    }
    Cursor body(*in.bytes(*length));
    const auto time_ns = *body.get<std::int64_t>();
    const auto kind_code = *body.get<std::uint8_t>();
    const std::string_view payload = body.rest();
    if (kind_code < 1 || kind_code > 4) {
      out.damage = fmt::format("record {} at byte {} has an unknown kind ({})", number, at, kind_code);
      break;
    }
    const auto kind = static_cast<RecordKind>(kind_code);
    if (kind == RecordKind::End) {
      if (payload.empty() || payload[0] < 1 || payload[0] > 3) {
        out.damage = fmt::format("record {} at byte {} is an end record without a valid cause", number, at);
        break;
      }
      out.end = End{static_cast<EndCause>(payload[0]), std::string(payload.substr(1))};
      continue;
    }
    if (auto problem = payload_problem(kind, payload, sv)) {
      out.damage = fmt::format("record {} at byte {} cannot be read: {}", number, at, *problem);
      break;
    }
    out.records.push_back(RecordView{time_ns, kind, payload});
  }
  return out;
}

Result<std::unique_ptr<Recording>> load(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return Error{fmt::format("{}: is a folder", path.string())};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Error{fmt::format("{}: cannot open: {}", path.string(),
                             std::error_code(errno, std::generic_category()).message())};
  }
  auto recording = std::make_unique<Recording>();
  recording->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return Error{fmt::format("{}: read failed", path.string())};
  auto parsed = parse(recording->bytes);
  if (!parsed) return Error{fmt::format("{}: {}", path.string(), parsed.error())};
  recording->parsed = std::move(parsed).value();
  return recording;
}

}  // namespace varnel::recording
