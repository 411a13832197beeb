// Writes small recordings as seed inputs for the recording fuzzer: whole ones at two server
// versions and one cut inside a record.
#include <cstdio>
#include <fstream>
#include <string>

#include "varnel/ibkr/wire.hpp"
#include "varnel/recording.hpp"

namespace {

namespace rec = varnel::recording;
namespace wire = varnel::ibkr::wire;

// Appends one message as a record, without the four-byte length prefix of its frame. Message and
// recording header have to use the same sv, because the reader decodes the payloads at the version
// in the header.
template <class Message>
void add(std::string& out, std::int64_t t, rec::RecordKind kind, const Message& m, int sv) {
  rec::append_record(out, t, kind, wire::encode(m, sv).value().substr(4));
}

// The same messages are encoded for whichever server version is asked for, so the seeds differ in
// their wire layout and not in their story. The error record carries request id 2, like the depth
// rows beside it.
std::string recording(int sv) {
  std::string out = rec::encode_header({"AAPL", sv, 1'765'000'000'000'000'000, "0.1.0", 10});
  wire::ContractData details;
  details.req_id = 1;
  details.symbol = "AAPL";
  details.long_name = "Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale";
  details.min_tick = 0.01;
  add(out, 1, rec::RecordKind::ContractDetails, details, sv);
  add(out, 1, rec::RecordKind::ContractDetails, wire::ContractDataEnd{1}, sv);
  add(out, 2, rec::RecordKind::Depth, wire::MarketDepthL2{2, 0, "ARCA", 0, 1, 189.25, 250.5, true}, sv);
  add(out, 3, rec::RecordKind::Depth, wire::MarketDepth{2, 1, 1, 0, 1.0E-4, 3.0}, sv);
  add(out, 4, rec::RecordKind::Depth, wire::ErrorMessage{2, 317, "Market depth data has been RESET.", "", 0}, sv);
  add(out, 5, rec::RecordKind::Trades, wire::TickByTick{3, 2, 1736951109, 189.26, 100.0, 0, "NASDAQ", "", 0, 0, {}, {}, 0},
      sv);
  rec::append_record(out, 6, rec::RecordKind::End, rec::encode_end({rec::EndCause::GatewayLost, "connection closed by TWS"}));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
    return 2;
  }
  // The third seed is the first one cut to its first 150 bytes.
  const std::string seeds[] = {recording(193), recording(163), recording(193).substr(0, 150)};
  int written = 0;
  for (const auto& seed : seeds) {
    // The counter names the files recording-0 to recording-2, so running it again replaces the
    // earlier seeds.
    std::ofstream out(std::string(argv[1]) + "/recording-" + std::to_string(written++), std::ios::binary);
    out << seed;
    // A failed open also leaves the stream in a failed state, so this one check covers opening and
    // writing.
    if (!out) {
      std::fprintf(stderr, "cannot write into %s\n", argv[1]);
      return 1;
    }
  }
  std::printf("%d seeds in %s\n", written, argv[1]);
  return 0;
}
