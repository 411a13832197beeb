// Recorded messages sent to another client: only the request id changes, at the recorded version
// and at an older one the client negotiated.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "varnel/ibkr/wire.hpp"
#include "varnel/recording.hpp"

namespace {

namespace rec = varnel::recording;
namespace wire = varnel::ibkr::wire;

// Passes recorded messages through append_replayed() and compares the frame, decoded again, with
// the same message encoded directly at the client's version. payload() makes the recorded bytes
// without the frame's length prefix, read_frame() insists on exactly one frame, and
// expect_replayed() joins them for one pair of versions. The second test covers payloads that must
// be refused.
template <class Message>
std::string payload(const Message& m, int sv) {
  return wire::encode(m, sv).value().substr(4);
}

// The message read back from one appended frame.
wire::ServerMessage read_frame(const std::string& frame, int sv) {
  wire::FrameReader reader;
  reader.feed(frame);
  auto next = reader.next();
  EXPECT_TRUE(next.ok() && next.value().has_value());
  EXPECT_EQ(reader.buffered(), 0u) << "exactly one frame";
  return wire::decode_server_message(*next.value(), sv).value();
}

wire::ContractData details() {
  wire::ContractData d;
  d.req_id = 5;
  d.symbol = "AAPL";
  d.sec_type = "STK";
  d.exchange = "SMART";
  d.currency = "USD";
  d.con_id = 265598;
  d.min_tick = 0.01;
  d.long_name = "APPLE INC";
  d.industry = "Technology";
  d.category = "Computers";
  d.min_size = 1.0;
  return d;
}

template <class Message>
void expect_replayed(Message original, int recorded, int client) {
  // Text already in the buffer shows that the frame is appended and what was there is kept.
  std::string out = "prefix";
  ASSERT_TRUE(rec::append_replayed(out, payload(original, recorded), recorded, client, 4321).ok());
  ASSERT_EQ(out.substr(0, 6), "prefix");
  auto message = read_frame(out.substr(6), client);
  ASSERT_TRUE(std::holds_alternative<Message>(message)) << message.index();
  // What the client's version carries: the original sent at that version, with the new id.
  original.req_id = 4321;
  // The expectation also goes through encode and decode at the client's version, so a field that
  // version does not carry is missing on both sides. Comparing with the original itself would fail
  // for 193 -> 150 wherever such a field was set.
  auto expected = wire::decode_server_message(payload(original, client), client).value();
  EXPECT_EQ(std::get<Message>(message), std::get<Message>(expected)) << recorded << " -> " << client;
}

TEST(ReplayedFrame, CarriesTheClientsRequestIdAndNothingElseChanges) {
  // Four pairs keep the version and two go down from 193; none goes up.
  for (auto [recorded, client] : {std::pair{193, 193}, {176, 176}, {163, 163}, {150, 150}, {193, 163}, {193, 150}}) {
    expect_replayed(details(), recorded, client);
    expect_replayed(wire::ContractDataEnd{5}, recorded, client);
    expect_replayed(wire::MarketDepthL2{2, 3, "ARCA", 1, 0, 189.25, 250.0, true}, recorded, client);
    expect_replayed(wire::MarketDepth{2, 0, 2, 1, 1.0E-4, 7.0}, recorded, client);
    expect_replayed(wire::TickByTick{9, 2, 1736951109, 189.26, 100.0, 2, "NASDAQ", "T", 0, 0, {}, {}, 0}, recorded,
                    client);
    expect_replayed(wire::ErrorMessage{2, 2152, "Exchanges - Depth: IEX; Top: BYX", "", 0}, recorded, client);
  }
}

TEST(ReplayedFrame, RefusesMessagesThatAnswerNoRequest) {
  for (int client : {193, 163}) {
    // An error with id -1 belongs to no request. The explicit length 3 keeps the zero byte that
    // ends the only field.
    for (const std::string& p : {payload(wire::NextValidId{1}, 193), payload(wire::ErrorMessage{-1, 2104, "ok", "", 0}, 193),
                                 payload(wire::ManagedAccounts{"DU1"}, 193), std::string("13\0", 3), std::string()}) {
      std::string out = "kept";
      EXPECT_FALSE(rec::append_replayed(out, p, 193, client, 7).ok()) << client << " " << p;
      // A refusal must leave the buffer as it was, since it may hold earlier frames.
      EXPECT_EQ(out, "kept");
    }
  }
}

}  // namespace
