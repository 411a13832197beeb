// Every recorded vector: server messages decode to their listed fields (and to what the
// independent client reported), client requests encode to the recorded bytes byte for byte.
#include <gtest/gtest.h>

#include <map>

#include "varnel/ibkr/wire.hpp"
#include "vector_files.hpp"

namespace varnel::ibkr::wire {
namespace {

using testing::all_vectors;
using testing::load_vector_file;
using testing::tohex;
using testing::unhex;
using Fields = std::map<std::string, std::string>;
using nlohmann::json;

// Canonical texts, so "190.0" and 190.0 compare equal.
std::string canon(double v) { return format_double(v); }
// An unset size gets a word of its own, so it cannot compare equal to a size of 0.
std::string canon(const Decimal& v) { return v ? format_double(*v) : "unset"; }
std::string canon(bool v) { return v ? "1" : "0"; }
std::string canon(std::int64_t v) { return std::to_string(v); }
std::string canon(std::int32_t v) { return std::to_string(v); }

// The expected canonical text of one vector field.
std::string expected_text(const json& field) {
  // The listed text goes through the same parser and the same formatter as the decoded value, so
  // both sides end up in one spelling. For example, a size listed as "1,250.5" becomes the text of
  // 1250.5, and an empty one becomes "unset".
  std::string type = field["type"], text = field["text"], name = field["name"];
  // Both integer types are parsed as 64-bit, which gives the same digits for a 32-bit value.
  if (type == "int" || type == "long") return canon(parse_long(text).value());
  if (type == "double") return canon(parse_double(text).value());
  if (type == "decimal") return canon(parse_decimal(text).value());
  // An empty flag parses as 0 and so counts as false.
  if (type == "bool") return canon(parse_int(text).value() != 0);
  return text;
}

// Each rendered overload turns one kind of message into texts by field name. The names must be
// spelled as in the vector files, because the test looks the values up by them.
Fields rendered(const NextValidId& m) { return {{"orderId", canon(m.order_id)}}; }
Fields rendered(const ManagedAccounts& m) { return {{"accountsList", m.accounts}}; }
Fields rendered(const ContractDataEnd& m) { return {{"reqId", canon(m.req_id)}}; }
Fields rendered(const CurrentTime& m) { return {{"time", canon(m.time)}}; }
Fields rendered(const ErrorMessage& m) {
  return {{"reqId", canon(m.req_id)},
          {"errorCode", canon(m.code)},
          {"errorMsg", m.message},
          {"advancedOrderRejectJson", m.advanced_order_reject_json},
          {"errorTime", canon(m.error_time_ms)}};
}
Fields rendered(const MarketDepth& m) {
  return {{"reqId", canon(m.req_id)},     {"position", canon(m.position)}, {"operation", canon(m.operation)},
          {"side", canon(m.side)},        {"price", canon(m.price)},       {"size", canon(m.size)}};
}
Fields rendered(const MarketDepthL2& m) {
  return {{"reqId", canon(m.req_id)},        {"position", canon(m.position)},
          {"marketMaker", m.market_maker},   {"operation", canon(m.operation)},
          {"side", canon(m.side)},           {"price", canon(m.price)},
          {"size", canon(m.size)},           {"isSmartDepth", canon(m.is_smart_depth)}};
}
// Only the values of a trade are listed here; bid, ask and midpoint have no entry.
Fields rendered(const TickByTick& m) {
  return {{"reqId", canon(m.req_id)},       {"tickType", canon(m.tick_type)},
          {"time", canon(m.time)},          {"price", canon(m.price)},
          {"size", canon(m.size)},          {"attribMask", canon(m.attrib_mask)},
          {"exchange", m.exchange},         {"specialConditions", m.special_conditions}};
}
Fields rendered(const ContractData& m) {
  // The map holds the fields of all layouts together. Those a version lacks do no harm, since the
  // test walks the names listed in the vector and never asks for the rest.
  Fields f = {{"reqId", canon(m.req_id)},
              {"symbol", m.symbol},
              {"secType", m.sec_type},
              {"lastTradeDateOrContractMonth", m.last_trade_date_or_contract_month},
              {"lastTradeDate", m.last_trade_date},
              {"strike", canon(m.strike)},
              {"right", m.right},
              {"exchange", m.exchange},
              {"currency", m.currency},
              {"localSymbol", m.local_symbol},
              {"marketName", m.market_name},
              {"tradingClass", m.trading_class},
              {"conId", canon(m.con_id)},
              {"minTick", canon(m.min_tick)},
              {"mdSizeMultiplier", canon(m.md_size_multiplier)},
              {"multiplier", m.multiplier},
              {"orderTypes", m.order_types},
              {"validExchanges", m.valid_exchanges},
              {"priceMagnifier", canon(m.price_magnifier)},
              {"underConId", canon(m.under_con_id)},
              {"longName", m.long_name},
              {"primaryExch", m.primary_exchange},
              {"contractMonth", m.contract_month},
              {"industry", m.industry},
              {"category", m.category},
              {"subcategory", m.subcategory},
              {"timeZoneId", m.time_zone_id},
              {"tradingHours", m.trading_hours},
              {"liquidHours", m.liquid_hours},
              {"evRule", m.ev_rule},
              {"evMultiplier", canon(m.ev_multiplier)},
              {"secIdListCount", canon(static_cast<std::int64_t>(m.sec_id_list.size()))},
              {"aggGroup", canon(m.agg_group)},
              {"underSymbol", m.under_symbol},
              {"underSecType", m.under_sec_type},
              {"marketRuleIds", m.market_rule_ids},
              {"realExpirationDate", m.real_expiration_date},
              {"stockType", m.stock_type},
              {"sizeMinTick", canon(m.size_min_tick)},
              {"minSize", canon(m.min_size)},
              {"sizeIncrement", canon(m.size_increment)},
              {"suggestedSizeIncrement", canon(m.suggested_size_increment)},
              {"ineligibilityReasonCount", canon(static_cast<std::int64_t>(m.ineligibility_reasons.size()))}};
  // List items get indexed names such as "secIdList[0].tag", so that a flat map can hold them.
  for (std::size_t i = 0; i < m.sec_id_list.size(); ++i) {
    f["secIdList[" + std::to_string(i) + "].tag"] = m.sec_id_list[i].tag;
    f["secIdList[" + std::to_string(i) + "].value"] = m.sec_id_list[i].value;
  }
  return f;
}
Fields rendered(const HistoricalTicksLast& m) {
  Fields f = {{"reqId", canon(m.req_id)},
              {"tickCount", canon(static_cast<std::int64_t>(m.ticks.size()))},
              {"done", canon(m.done)}};
  for (std::size_t i = 0; i < m.ticks.size(); ++i) {
    const auto& t = m.ticks[i];
    // The common start of the names of one tick, for example "ticks[0]." before "time".
    const std::string at = "ticks[" + std::to_string(i) + "].";
    f[at + "time"] = canon(t.time);
    f[at + "mask"] = canon(t.mask);
    f[at + "price"] = canon(t.price);
    f[at + "size"] = canon(t.size);
    f[at + "exchange"] = t.exchange;
    f[at + "specialConditions"] = t.special_conditions;
  }
  return f;
}
// An unknown message has nothing to show, but visit needs an overload for it to compile.
Fields rendered(const Unknown&) { return {}; }

// The payload of a complete frame, through the frame reader.
std::string_view only_payload(FrameReader& reader, const std::string& bytes) {
  // The reader comes from the caller because the returned view points into its buffer: it has to
  // outlive the view and must not be fed again while the view is in use. One that is new for each
  // vector also makes the check for leftover bytes meaningful.
  reader.feed(bytes);
  auto frame = reader.next();
  EXPECT_TRUE(frame.ok());
  EXPECT_TRUE(frame.value().has_value());
  EXPECT_EQ(reader.buffered(), 0u);
  // Without a frame the caller gets an empty payload. The checks above are EXPECTs because an
  // ASSERT returns without a value and cannot stand in a function that returns one.
  return frame.value().value_or(std::string_view{});
}

// The payload split at NUL, as the vectors list the fields.
std::vector<std::string> split_fields(std::string_view payload) {
  // A field is added only when its NUL is reached, so "9\0" "1\0" gives two texts and no empty
  // third one. Two NULs in a row give an empty field, and bytes after the last NUL are left out.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == '\0') {
      out.emplace_back(payload.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

TEST(WireVectors, EveryServerMessageDecodesToItsListedFields) {
  // The count guards against an empty run: if the filter matched nothing, the loop would pass
  // without checking a single message.
  int checked = 0;
  for (const auto& v : all_vectors()) {
    if (v.direction != "server->client") continue;
    SCOPED_TRACE(v.file + ": " + v.entry["description"].get<std::string>());
    FrameReader reader;
    std::string bytes = v.bytes();
    std::string_view payload = only_payload(reader, bytes);

    // The field texts as listed.
    auto texts = split_fields(payload);
    // The loop below indexes both lists by the same number, so a difference in length has to end
    // the test first.
    ASSERT_EQ(texts.size(), v.entry["fields"].size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], v.entry["fields"][i]["text"]);

    auto decoded = decode_server_message(payload, v.server_version());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // An unknown id decodes successfully, so the ok check alone would not notice a message kind
    // the decoder does not handle.
    EXPECT_FALSE(std::holds_alternative<Unknown>(decoded.value()));
    Fields got = std::visit([](const auto& m) { return rendered(m); }, decoded.value());
    for (const auto& field : v.entry["fields"]) {
      std::string name = field["name"];
      // These two are used up while decoding and have no place in the structs. Their texts were
      // already compared in the raw split above.
      if (name == "msgId" || name == "version") continue;
      SCOPED_TRACE(name);
      // The name must be looked for first, because got[name] would add an empty text for a missing
      // one and could then match an empty field.
      ASSERT_TRUE(got.count(name)) << "decoder lost field " << name;
      std::string want = expected_text(field);
      // The decoder has already turned the escapes in these two fields into UTF-8, so the listed
      // text needs the same step. The other texts are compared as recorded.
      if (name == "errorMsg" || name == "longName") want = decode_unicode_escapes(want);
      EXPECT_EQ(got[name], want);
    }
    ++checked;
  }
  EXPECT_GE(checked, 25);
}

// What the independent client produced from the same bytes.
TEST(WireVectors, DecodedValuesMatchTheIndependentClient) {
  for (const auto& v : all_vectors()) {
    // Entries without the flag are skipped: value() returns the false given here when the key is
    // absent.
    if (v.direction != "server->client" || !v.entry.value("checked_with_stoqey", false)) continue;
    SCOPED_TRACE(v.file + ": " + v.entry["description"].get<std::string>());
    // The arguments are known only by position, and the positions differ by message kind, so each
    // branch below has its own numbering. The variant holds one kind at a time, so the order of
    // the branches does not matter.
    const json& args = v.entry["stoqey_event"]["args"];
    FrameReader reader;
    std::string bytes = v.bytes();
    std::string_view payload = only_payload(reader, bytes);
    auto decoded = decode_server_message(payload, v.server_version());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const auto& m = decoded.value();
    if (auto* row = std::get_if<MarketDepthL2>(&m)) {
      EXPECT_EQ(row->req_id, args[0]);
      EXPECT_EQ(row->position, args[1]);
      EXPECT_EQ(row->market_maker, args[2]);
      EXPECT_EQ(row->operation, args[3]);
      EXPECT_EQ(row->side, args[4]);
      EXPECT_EQ(row->price, args[5].get<double>());
      // Calling value() on an unset size throws, so these vectors must carry a size.
      EXPECT_EQ(row->size.value(), args[6].get<double>());
      EXPECT_EQ(row->is_smart_depth, args[7].get<bool>());
    } else if (auto* row = std::get_if<MarketDepth>(&m)) {
      EXPECT_EQ(row->req_id, args[0]);
      EXPECT_EQ(row->position, args[1]);
      EXPECT_EQ(row->operation, args[2]);
      EXPECT_EQ(row->side, args[3]);
      EXPECT_EQ(row->price, args[4].get<double>());
      EXPECT_EQ(row->size.value(), args[5].get<double>());
    } else if (auto* t = std::get_if<TickByTick>(&m)) {
      EXPECT_EQ(t->req_id, args[0]);
      EXPECT_EQ(t->tick_type, args[1]);
      // The other client reported this time as text, so the number is turned into text for the
      // comparison. The past ticks further down report theirs as a number.
      EXPECT_EQ(std::to_string(t->time), args[2]);
      EXPECT_EQ(t->price, args[3].get<double>());
      EXPECT_EQ(t->size.value(), args[4].get<double>());
      // Bit 1 is the past-limit flag and bit 2 the unreported flag, so a mask of 2 means
      // unreported only and a mask of 3 means both.
      EXPECT_EQ((t->attrib_mask & 1) != 0, args[5]["pastLimit"].get<bool>());
      EXPECT_EQ((t->attrib_mask & 2) != 0, args[5]["unreported"].get<bool>());
      EXPECT_EQ(t->exchange, args[6]);
      EXPECT_EQ(t->special_conditions, args[7]);
    } else if (auto* e = std::get_if<ErrorMessage>(&m)) {
      if (e->req_id == -1) {  // raised as "info" (message, code)
        EXPECT_EQ(e->message, args[0]);
        EXPECT_EQ(e->code, args[1]);
      } else {  // raised as "error" (Error, code, reqId)
        // In this form the text sits inside an error object, and the request id comes last.
        EXPECT_EQ(e->message, args[0]["message"]);
        EXPECT_EQ(e->code, args[1]);
        EXPECT_EQ(e->req_id, args[2]);
      }
    } else if (auto* cd = std::get_if<ContractData>(&m)) {
      EXPECT_EQ(cd->req_id, args[0]);
      EXPECT_EQ(cd->long_name, args[1]["longName"]);
      EXPECT_EQ(cd->industry, args[1]["industry"]);
      EXPECT_EQ(cd->category, args[1]["category"]);
      EXPECT_EQ(cd->con_id, args[1]["contract"]["conId"]);
      EXPECT_EQ(cd->symbol, args[1]["contract"]["symbol"]);
      EXPECT_EQ(cd->primary_exchange, args[1]["contract"]["primaryExch"]);
      EXPECT_EQ(cd->sec_id_list.size(), args[1]["secIdList"].size());
    } else if (auto* h = std::get_if<HistoricalTicksLast>(&m)) {
      EXPECT_EQ(h->req_id, args[0]);
      // The sizes must agree before the loop uses one index for both lists.
      ASSERT_EQ(h->ticks.size(), args[1].size());
      for (std::size_t i = 0; i < h->ticks.size(); ++i) {
        const auto& t = h->ticks[i];
        const json& e = args[1][i];
        EXPECT_EQ(t.time, e["time"]);
        EXPECT_EQ((t.mask & 1) != 0, e["tickAttribLast"]["pastLimit"].get<bool>());
        EXPECT_EQ((t.mask & 2) != 0, e["tickAttribLast"]["unreported"].get<bool>());
        EXPECT_EQ(t.price, e["price"].get<double>());
        EXPECT_EQ(t.size.value(), e["size"].get<double>());
        EXPECT_EQ(t.exchange, e["exchange"]);
        EXPECT_EQ(t.special_conditions, e["specialConditions"]);
      }
      EXPECT_EQ(h->done, args[2].get<bool>());
    } else if (auto* end = std::get_if<ContractDataEnd>(&m)) {
      EXPECT_EQ(end->req_id, args[0]);
    } else if (auto* id = std::get_if<NextValidId>(&m)) {
      EXPECT_EQ(id->order_id, args[0]);
    } else if (auto* acc = std::get_if<ManagedAccounts>(&m)) {
      EXPECT_EQ(acc->accounts, args[0]);
    } else {
      // A kind without a branch fails here; otherwise a newly flagged vector would pass with
      // nothing compared.
      ADD_FAILURE() << "unexpected message kind";
    }
  }
}

TEST(WireVectors, EscapedTextsDecodeToUtf8) {
  auto file = load_vector_file("contract_data");
  bool seen = false;
  for (const auto& e : file["entries"]) {
    // The entries are picked by their description, so rewording it in the vector file would leave
    // this loop without a match. The flag checked after the loop turns that into a failure.
    if (e["description"].get<std::string>().find("non-ASCII") == std::string::npos) continue;
    FrameReader reader;
    std::string bytes = unhex(e["hex"]);
    auto decoded = decode_server_message(only_payload(reader, bytes), e["server_version"]);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(std::get<ContractData>(decoded.value()).long_name, "Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale");
    seen = true;
  }
  EXPECT_TRUE(seen);
}

// The requests the viewer makes, as the vectors recorded them.
ReqHistoricalTicks trades_request(std::int32_t req_id, std::string start, std::string end) {
  // The fields not set here keep their defaults, and those defaults have to be the recorded
  // values, because the encoded request is compared byte for byte.
  ReqHistoricalTicks r;
  r.req_id = req_id;
  r.contract = stock_contract("AAPL");
  r.start_date_time = std::move(start);
  r.end_date_time = std::move(end);
  r.number_of_ticks = 1000;
  return r;
}

// The request depends on the file and not on the version, so all entries of a file must encode
// from the same values. The historical ticks file is the exception and holds two requests.
ClientMessage request_for(const std::string& file, const json& entry) {
  if (file == "start_api") return StartApi{1100, ""};
  if (file == "req_contract_data") return ReqContractData{1, stock_contract("AAPL")};
  if (file == "req_mkt_depth") return ReqMktDepth{2, stock_contract("AAPL"), 10, true, ""};
  if (file == "cancel_mkt_depth") return CancelMktDepth{2, true};
  if (file == "req_tick_by_tick_data") return ReqTickByTickData{3, stock_contract("AAPL"), "AllLast", 0, false};
  if (file == "cancel_tick_by_tick_data") return CancelTickByTickData{3};
  if (file == "req_tick_by_tick_data_history") {
    // This differs from the plain tick-by-tick request only in the number of past ticks, 1000
    // instead of 0.
    return ReqTickByTickData{3, stock_contract("AAPL"), "AllLast", 1000, false};
  }
  if (file == "req_historical_ticks") {
    // The field after the message id is the request id. Request 4 gives only an end time, and the
    // other, 5, gives only a start time.
    const bool by_end = entry["fields"][1]["text"] == "4";
    return by_end ? trades_request(4, "", "20250115-14:25:09") : trades_request(5, "20250115-14:20:00", "");
  }
  // A new client file without a request above stops the test here and is not skipped silently.
  throw std::runtime_error("no request for " + file);
}

TEST(WireVectors, EveryClientRequestEncodesByteForByte) {
  int checked = 0;
  for (const auto& v : all_vectors()) {
    if (v.direction != "client->server") continue;
    SCOPED_TRACE(v.file + " at " + std::to_string(v.server_version()));
    ClientMessage request = request_for(v.file, v.entry);
    auto encoded = std::visit(
        [&](const auto& m) -> Result<std::string> {
          // Decided at compile time, so that encode is never instantiated for the alternative that
          // has no encoder.
          if constexpr (std::is_same_v<std::decay_t<decltype(m)>, UnknownRequest>) {
            return Error{"no encoder"};
          } else {
            return encode(m, v.server_version());
          }
        },
        request);
    ASSERT_TRUE(encoded.ok()) << encoded.error();
    // Comparing as hex keeps NULs and length bytes readable when the test fails. tohex writes
    // lower case, so the recorded text must be lower case too.
    EXPECT_EQ(tohex(encoded.value()), v.entry["hex"].get<std::string>());

    // The simulator's side reads the same bytes back into the same request.
    FrameReader reader;
    std::string bytes = v.bytes();
    auto decoded = decode_client_message(only_payload(reader, bytes), v.server_version());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // The requests are compared whole, with nothing stripped for older versions, so each value set
    // in request_for must survive the layout it was recorded at.
    EXPECT_EQ(decoded.value(), request);
    ++checked;
  }
  EXPECT_GE(checked, 10);
}

TEST(WireVectors, Handshake) {
  auto file = load_vector_file("handshake");
  // The first entry is the client's hello and the later ones are server hellos, so the order in
  // the file matters.
  const auto& entries = file["entries"];
  // Client hello.
  EXPECT_EQ(tohex(encode_client_hello()), entries[0]["hex"].get<std::string>());
  std::string hello = unhex(entries[0]["hex"]);
  // The four prefix bytes come before the first frame and have no length of their own. They are
  // checked and cut off here, because the reader would take them for a frame length.
  ASSERT_EQ(hello.substr(0, 4), kApiPrefix);
  FrameReader reader;
  auto version_text = only_payload(reader, hello.substr(4));
  auto parsed = decode_client_hello(version_text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // These are the values encode_client_hello uses when called without arguments: versions 100 to
  // 193 and no options.
  EXPECT_EQ(parsed.value(), (ClientHello{100, 193, ""}));

  // Server hellos.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    // Each hello gets a new reader, as each was recorded as a frame of its own.
    FrameReader r;
    std::string bytes = unhex(entries[i]["hex"]);
    auto server = decode_server_hello(only_payload(r, bytes));
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_EQ(server->server_version, entries[i]["stoqey_event"]["args"][0].get<int>());
    EXPECT_EQ(server->connection_time, entries[i]["stoqey_event"]["args"][1].get<std::string>());
    // Encoding the decoded hello again must give the recorded bytes, which shows that decoding
    // lost neither the version nor the exact spelling of the time.
    auto encoded = encode_server_hello(server.value());
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(tohex(encoded.value()), entries[i]["hex"].get<std::string>());
  }
}

}  // namespace
}  // namespace varnel::ibkr::wire
