// Bytes from the peer are never trusted; texts from the user never shift a field.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>

#include "varnel/ibkr/wire.hpp"

namespace varnel::ibkr::wire {
namespace {

using namespace std::string_literals;

// The prefix goes into the empty string first, so it stands before the payload, and it counts the
// payload alone. A payload of "9\0" "1\0" "1\0" is six bytes long, so the prefix says 6 and the
// frame takes ten bytes.
std::string frame(std::string payload) {
  std::string out;
  append_length(out, static_cast<std::uint32_t>(payload.size()));
  return out + payload;
}

// ---------------------------------------------------------------- frame splitting

TEST(WireFrameReader, SeveralFramesInOneReadAndOneFrameAcrossReads) {
  // The s suffix keeps the embedded NULs, where a plain char pointer would end at the first one.
  // Each field is its own literal because "\01" in one piece would be read as a single octal
  // escape.
  std::string stream = frame("9\0"s "1\0"s "1\0"s) + frame("15\0"s "1\0"s "DU1\0"s) + frame("52\0"s "1\0"s "7\0"s);
  // Every split position, including byte by byte.
  for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    FrameReader reader;
    std::vector<int> ids;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      reader.feed(std::string_view(stream).substr(at, chunk));
      // One feed can complete several frames, so the reader is drained until next() succeeds with
      // no value, which means more bytes are needed. A single call per feed would leave frames
      // behind at the large chunk sizes.
      for (;;) {
        auto f = reader.next();
        ASSERT_TRUE(f.ok());
        if (!f.value()) break;
        ids.push_back(message_id(*f.value()).value());
      }
    }
    EXPECT_EQ(ids, (std::vector<int>{9, 15, 52})) << "chunk " << chunk;
    // Nothing may be left over, neither prefix bytes nor payload bytes of frames already handed
    // out.
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

// The caller writes straight into the reader's room and then says how much of it is real. Here 11
// of the 64 bytes are filled, and committing more would turn unwritten room into stream data.
TEST(WireFrameReader, PrepareAndCommitReadInPlace) {
  std::string stream = frame("9\0"s "1\0"s "42\0"s);
  FrameReader reader;
  auto room = reader.prepare(64);
  std::copy(stream.begin(), stream.end(), room.begin());
  reader.commit(stream.size());
  auto f = reader.next();
  ASSERT_TRUE(f.ok() && f.value());
  EXPECT_EQ(std::get<NextValidId>(decode_server_message(*f.value(), 193).value()).order_id, 42);
}

// After a bad length the start of the next frame is unknown, so the error has to stick: the
// well-formed frame fed afterwards must not be read either.
TEST(WireFrameReader, OversizedLengthIsACorruptStreamAndStaysOne) {
  FrameReader reader;
  reader.feed("\x01\x00\x00\x00"s "abc");  // 16 MiB: one byte over the limit
  auto f = reader.next();
  ASSERT_FALSE(f.ok());
  EXPECT_NE(f.error().find("exceeds"), std::string::npos);
  reader.feed(frame("9\0"s "1\0"s "1\0"s));
  EXPECT_FALSE(reader.next().ok());
}

TEST(WireFrameReader, LargestLengthWaitsForItsBytesWithoutAllocatingThem) {
  FrameReader reader;
  // 0x00ffffff is 16777215, the largest length accepted. The reader reports success without a
  // frame and keeps what it has: 4 prefix bytes plus the 7 of "partial" make the 11 checked below.
  reader.feed("\x00\xff\xff\xff"s "partial");
  auto f = reader.next();
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(f.value().has_value());
  EXPECT_EQ(reader.buffered(), 11u);
}

// ---------------------------------------------------------------- numbers

TEST(WireNumbers, ParsingTable) {
  // Both tables share this type. The integer table can keep its expected values as doubles because
  // a double holds each 32-bit integer exactly.
  struct Case {
    std::string text;
    bool ok;
    double value;
  };
  // Empty text is a valid 0, while blanks, trailing characters and a comma are errors. 1e999 does
  // not fit a double and must fail instead of turning into infinity, which has its own spelling.
  const Case doubles[] = {
      {"189.25", true, 189.25}, {"190.0", true, 190.0},      {"", true, 0.0},
      {"1.0E-4", true, 1e-4},   {"1.0E7", true, 1e7},        {"-3", true, -3},
      {"Infinity", true, INFINITY}, {"-Infinity", true, -INFINITY},
      {"abc", false, 0},        {"1.5x", false, 0},          {"1,5", false, 0},
      {" 1", false, 0},         {"1e999", false, 0},         {"--1", false, 0},
  };
  for (const auto& c : doubles) {
    auto v = parse_double(c.text);
    EXPECT_EQ(v.ok(), c.ok) << c.text;
    // The value is compared only for rows meant to parse; in the failing rows the 0 is just a
    // filler.
    if (c.ok && v.ok()) {
      EXPECT_EQ(v.value(), c.value) << c.text;
    }
  }
  // NaN differs from itself, so an equality check in the table could not pass for it.
  EXPECT_TRUE(std::isnan(parse_double("NaN").value()));

  // 2147483647 is the last value that fits 32 bits, and one more must be an error, not a wrapped
  // negative number. A leading minus is accepted, a leading plus is not.
  const Case ints[] = {{"193", true, 193},   {"-1", true, -1},       {"", true, 0},
                       {"2147483647", true, 2147483647}, {"2147483648", false, 0},
                       {"1.5", false, 0},     {"x", false, 0},        {"+1", false, 0}};
  for (const auto& c : ints) {
    auto v = parse_int(c.text);
    EXPECT_EQ(v.ok(), c.ok) << c.text;
    if (c.ok && v.ok()) {
      EXPECT_EQ(v.value(), c.value) << c.text;
    }
  }
  // This number of about 1.7e12 is far above the 32-bit limit, so it shows that parse_long really
  // works in 64 bits.
  EXPECT_EQ(parse_long("1736951109123").value(), 1736951109123);
}

// A size is a number that may be unset. Unlike parse_double, this parser accepts a comma as a
// grouping mark, so "1,250.5" is 1250.5.
TEST(WireNumbers, DecimalSizes) {
  EXPECT_EQ(parse_decimal("250.5").value(), 250.5);
  EXPECT_EQ(parse_decimal("1,250.5").value(), 1250.5);
  EXPECT_EQ(parse_decimal("0.25").value(), 0.25);
  EXPECT_EQ(parse_decimal("1.0E2").value(), 100.0);
  // Empty text and the largest 32-bit, 64-bit and double values all mean that no size was given.
  // They parse successfully but hold no value, so they can be mistaken neither for 0 nor for a
  // huge size.
  for (const char* unset : {"", "2147483647", "9223372036854775807", "1.7976931348623157E308"}) {
    auto v = parse_decimal(unset);
    ASSERT_TRUE(v.ok()) << unset;
    EXPECT_FALSE(v.value().has_value()) << unset;
  }
  // Without its comma this text is empty, yet it must be an error and not pass as unset.
  EXPECT_FALSE(parse_decimal(",").ok());
  EXPECT_FALSE(parse_decimal("12 shares").ok());
  // The number itself, about 1.1e99, would fit a double; a grouped text of 101 characters is
  // refused all the same.
  EXPECT_FALSE(parse_decimal(std::string(100, '1') + ",").ok());
}

// Only the decimal point is replaced. The locale built from this facet owns it and deletes it, so
// the test has no delete of its own.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(WireNumbers, IndependentOfTheProcessLocale) {
  // A comma-decimal locale must not turn 189.25 into 189: set one for C++ streams, and for the C
  // library where the machine has one installed.
  std::locale saved_global = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  // The text is copied because a later setlocale call may overwrite the buffer behind the returned
  // pointer. The locale set above has no name, so installing it left the C library's locale as it
  // was, and the value saved here is still the original.
  std::string saved_c = std::setlocale(LC_ALL, nullptr);
  (void)(std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8"));
  // A parser that follows the locale would stop at the point and return 189.
  EXPECT_EQ(parse_double("189.25").value(), 189.25);
  EXPECT_EQ(parse_decimal("250.5").value(), 250.5);
  EXPECT_EQ(format_double(189.25), "189.25");
  auto bytes = encode(MarketDepthL2{8, 1, "ARCA", 0, 1, 189.25, 250.5, true}, 193);
  EXPECT_NE(bytes.value().find("189.25"), std::string::npos);
  // Both locales belong to the whole process and would leak into later tests. The checks above are
  // EXPECTs, which do not return on failure, so a failed comparison still reaches this restore.
  std::setlocale(LC_ALL, saved_c.c_str());
  std::locale::global(saved_global);
}

// ---------------------------------------------------------------- texts

TEST(WireText, UnicodeEscapes) {
  // The doubled backslash puts the six characters of an escape into the input, not the letter
  // itself. U+00E9 becomes the two bytes C3 A9.
  EXPECT_EQ(decode_unicode_escapes("Soci\\u00e9t\\u00e9"), "Soci\xc3\xa9t\xc3\xa9");
  // The two halves combine as 0x10000 + 0x3D * 0x400 + 0xC8 = 0x1F4C8, which takes four bytes in
  // UTF-8. Decoding each half alone would give invalid UTF-8.
  EXPECT_EQ(decode_unicode_escapes("\\ud83d\\udcc8 up"), "\xf0\x9f\x93\x88 up");  // surrogate pair
  EXPECT_EQ(decode_unicode_escapes("\\u20AC"), "\xe2\x82\xac");
  // Half a pair names no character, so it becomes U+FFFD, and the text after it is kept.
  EXPECT_EQ(decode_unicode_escapes("lone \\ud83d!"), "lone \xef\xbf\xbd!");
  EXPECT_EQ(decode_unicode_escapes("A\\u0000B"), "A\xef\xbf\xbd" "B");  // never a NUL byte
  // An escape with a wrong digit or too few digits stays as written. The second one ends with the
  // text, so the decoder must check the remaining length before it reads four digits.
  EXPECT_EQ(decode_unicode_escapes("bad \\u12G4 and \\u12"), "bad \\u12G4 and \\u12");
  EXPECT_EQ(decode_unicode_escapes("C:\\path"), "C:\\path");
}

// Each byte from 0x80 up becomes two: E9 gives C3 (0xC0 plus its top two bits) and A9 (0x80 plus
// its low six bits). Text that is already valid UTF-8 must pass unchanged, or it would be encoded
// twice.
TEST(WireText, InvalidUtf8IsReadAsLatin1) {
  EXPECT_EQ(to_valid_utf8("Caf\xe9"), "Caf\xc3\xa9");
  EXPECT_EQ(to_valid_utf8("ok \xc3\xa9"), "ok \xc3\xa9");
  EXPECT_EQ(to_valid_utf8("\xed\xa0\x80"), "\xc3\xad\xc2\xa0\xc2\x80");  // encoded surrogate
  // C0 AF spells "/" (0x2F) in two bytes where one is enough, which UTF-8 forbids, so both bytes
  // are converted separately.
  EXPECT_EQ(to_valid_utf8("\xc0\xaf"), "\xc3\x80\xc2\xaf");               // overlong
  // Through a decoder: an error text in Latin-1 reaches the client as UTF-8.
  std::string payload = "4\0"s "2\0"s "7\0"s "200\0"s "D\xe9" "finition\0"s "\0"s;
  // The literal in the payload is split after \xe9 because the f of "finition" is a hex digit and
  // would be drawn into the escape.
  auto m = decode_server_message(payload, 193);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(std::get<ErrorMessage>(m.value()).message, "D\xc3\xa9" "finition");
}

// ---------------------------------------------------------------- outgoing NUL

TEST(WireEncode, TextWithNulIsRefusedBeforeAnythingIsFramed) {
  // The buffer already holds bytes, so the last check can show that a refused message leaves no
  // partial frame behind it.
  std::string out = "earlier frame";
  // A NUL ends a field on the wire. Sent as it is, this symbol would arrive as two fields, "AA"
  // and "PL", and each later field would move by one place.
  Contract c = stock_contract("AA\0PL"s);
  // All five calls run on the same buffer before the loop body starts. They put the NUL in the
  // symbol, in a trailing option text and in a market maker name.
  for (Status s : {encode_to(out, ReqContractData{1, c}, 193), encode_to(out, ReqMktDepth{2, c, 10, true, ""}, 193),
                   encode_to(out, ReqTickByTickData{3, c, "AllLast", 0, false}, 193),
                   encode_to(out, ReqMktDepth{2, stock_contract("AAPL"), 10, true, "a\0b"s}, 193),
                   encode_to(out, MarketDepthL2{1, 0, "AR\0CA"s, 0, 1, 1.0, 1, true}, 193)}) {
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("NUL"), std::string::npos) << s.error();
  }
  EXPECT_EQ(out, "earlier frame");
}

// ---------------------------------------------------------------- malformed server messages

TEST(WireDecode, MalformedPayloadsAreErrors) {
  struct Case {
    const char* what;
    std::string payload;
    const char* error_part;
  };
  // Each row breaks one thing, and error_part names the field or the reason the error has to
  // mention. The position 99999999999 is made of digits only, but it does not fit 32 bits.
  const Case cases[] = {
      {"empty payload", "", "missing"},
      {"id without terminator", "13", "missing"},
      {"id not a number", "x1\0"s, "msgId"},
      {"L2 row cut after market maker", "13\0"s "1\0"s "8\0"s "0\0"s "NSDQ\0"s, "missing field 'operation'"},
      {"L2 row without final NUL", "13\0"s "1\0"s "8\0"s "0\0"s "NSDQ\0"s "0\0"s "1\0"s "1.5\0"s "100\0"s "1"s, "isSmartDepth"},
      {"price not a number", "13\0"s "1\0"s "8\0"s "0\0"s "NSDQ\0"s "0\0"s "1\0"s "abc\0"s "100\0"s "1\0"s, "'price'"},
      {"position out of range", "12\0"s "1\0"s "8\0"s "99999999999\0"s "0\0"s "1\0"s "1\0"s "1\0"s, "'position'"},
      {"size not a number", "12\0"s "1\0"s "8\0"s "0\0"s "0\0"s "1\0"s "1\0"s "1.2.3\0"s, "'size'"},
      {"trade time not a number", "99\0"s "9\0"s "2\0"s "soon\0"s, "'time'"},
      {"error cut after code", "4\0"s "2\0"s "-1\0"s "2104\0"s, "errorMsg"},
      {"next id empty payload after id", "9\0"s, "version"},
  };
  for (const auto& c : cases) {
    auto m = decode_server_message(c.payload, 193);
    // This has to be an ASSERT, since the next line reads error(), which only a failed result has.
    ASSERT_FALSE(m.ok()) << c.what;
    EXPECT_NE(m.error().find(c.error_part), std::string::npos) << c.what << ": " << m.error();
  }
}

// A CONTRACT_DATA at 193 up to the secIdList count, then the given tail.
std::string contract_data_with(std::string tail) {
  // The text ends right before the count, so the tail must bring the count, its tag and value
  // pairs and the remaining fields. A lone "\0"s is an empty field.
  return "10\0"s "7\0"s "AAPL\0"s "STK\0"s "\0"s "\0"s "0.0\0"s "\0"s "SMART\0"s "USD\0"s "AAPL\0"s "NMS\0"s
         "NMS\0"s "265598\0"s "0.01\0"s "\0"s "LMT\0"s "SMART\0"s "1\0"s "0\0"s "Apple Inc\0"s "NASDAQ\0"s "\0"s
         "Technology\0"s "Computers\0"s "Computers\0"s "US/Eastern\0"s "\0"s "\0"s "\0"s "0.0\0"s +
         tail;
}

TEST(WireDecode, ListCountsAreBoundedByTheFrame) {
  // These ten fields follow the list, from aggGroup to an ineligibility count of 0.
  std::string rest = "1\0"s "\0"s "\0"s "26\0"s "\0"s "COMMON\0"s "0.0001\0"s "0.0001\0"s "100\0"s "0\0"s;
  // The valid message comes first: it shows that the shared head decodes, so the failures below
  // come from the count.
  auto good = decode_server_message(contract_data_with("1\0"s "ISIN\0"s "US0378331005\0"s + rest), 193);
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(std::get<ContractData>(good.value()).category, "Computers");

  struct Case {
    std::string count;
    const char* error_part;
  };
  // A count of 3 is small enough for the frame but takes two more pairs out of the later fields:
  // "1" with "", then "" with "26". The message then runs out of fields at minSize, hence
  // "missing".
  const Case cases[] = {{"-1", "negative"}, {"2147483647", "larger than the frame"},
                        {"1000000", "larger than the frame"}, {"3", "missing"}, {"x", "not an integer"}};
  for (const auto& c : cases) {
    auto m = decode_server_message(contract_data_with(c.count + "\0"s "ISIN\0"s "US0378331005\0"s + rest), 193);
    ASSERT_FALSE(m.ok()) << c.count;
    EXPECT_NE(m.error().find(c.error_part), std::string::npos) << c.count << ": " << m.error();
  }
  // The past prints' count too, before anything is reserved for it; a tick cut short or without
  // the closing done flag is an error, not a shorter answer.
  const std::string tick = "1736951109\0"s "0\0"s "189.25\0"s "100\0"s "NASDAQ\0"s "\0"s;
  // With a count of 2, the second tick takes the closing done flag as its time and then finds
  // nothing more.
  const Case past[] = {{"-1", "negative"}, {"2147483647", "larger than the frame"}, {"2", "missing"},
                       {"one", "not an integer"}};
  for (const auto& c : past) {
    auto m = decode_server_message("98\0"s "3\0"s + c.count + "\0"s + tick + "1\0"s, 193);
    ASSERT_FALSE(m.ok()) << c.count;
    EXPECT_NE(m.error().find(c.error_part), std::string::npos) << c.count << ": " << m.error();
    EXPECT_NE(m.error().find("HISTORICAL_TICKS_LAST"), std::string::npos) << m.error();
  }
  EXPECT_FALSE(decode_server_message("98\0"s "3\0"s "1\0"s + tick, 193).ok()) << "no done flag";
  auto one = decode_server_message("98\0"s "3\0"s "1\0"s + tick + "1\0"s, 193);
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(std::get<HistoricalTicksLast>(one.value()).ticks.at(0).exchange, "NASDAQ");

  // The ineligibility list at the end is checked the same way.
  std::string bad_tail = "0\0"s "1\0"s "\0"s "\0"s "26\0"s "\0"s "COMMON\0"s "0.0001\0"s "0.0001\0"s "100\0"s "-5\0"s;
  // This tail starts with a list count of 0, so the only bad value in it is the last one, the
  // ineligibility count of -5.
  EXPECT_FALSE(decode_server_message(contract_data_with(bad_tail), 193).ok());
}

TEST(WireDecode, LenientWhereTheProtocolAllows) {
  // Unknown ids are skipped whole; extra trailing fields are ignored; empty numbers read as 0.
  auto unknown = decode_server_message("5\0"s "whatever\0"s, 193);
  ASSERT_TRUE(unknown.ok());
  // The id is kept, so a caller can tell which message was skipped.
  EXPECT_EQ(std::get<Unknown>(unknown.value()).id, 5);
  auto extra = decode_server_message("52\0"s "1\0"s "7\0"s "extra\0"s, 193);
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(std::get<ContractDataEnd>(extra.value()).req_id, 7);
  auto empty = decode_server_message("13\0"s "1\0"s "8\0"s "\0"s "NSDQ\0"s "\0"s "\0"s "\0"s "\0"s "\0"s, 193);
  ASSERT_TRUE(empty.ok());
  const auto& row = std::get<MarketDepthL2>(empty.value());
  EXPECT_EQ(row.position, 0);
  EXPECT_EQ(row.price, 0.0);
  // An empty size is unset, whereas an empty price just above is 0.
  EXPECT_FALSE(row.size.has_value());
  EXPECT_FALSE(row.is_smart_depth);
}

TEST(WireDecode, MalformedClientMessagesAreErrors) {
  // The first message stops after the symbol, and the second has a word where a number belongs. An
  // unknown id, in contrast, is a successful result that carries the id.
  EXPECT_FALSE(decode_client_message("10\0"s "5\0"s "2\0"s "\0"s "AAPL\0"s, 193).ok());
  EXPECT_FALSE(decode_client_message("71\0"s "2\0"s "eleven\0"s "\0"s, 193).ok());
  auto unknown = decode_client_message("62\0"s "1\0"s, 193);  // REQ_MKT_DEPTH_EXCHANGES
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(std::get<UnknownRequest>(unknown.value()).id, 62);
}

TEST(WireHandshake, HellosAndVersionChecks) {
  // A single version stands for a range with equal ends, and whatever follows the blank is kept as
  // the options text.
  EXPECT_EQ(decode_client_hello("v176").value(), (ClientHello{176, 176, ""}));
  EXPECT_EQ(decode_client_hello("v100..193 +PACEAPI").value(), (ClientHello{100, 193, "+PACEAPI"}));
  for (const char* bad : {"", "v", "100..193", "v100..", "v100...193", "v193..100", "vX"}) {
    EXPECT_FALSE(decode_client_hello(bad).ok()) << bad;
  }
  // Equal ends are written as one version. The "API" prefix with its NUL stands outside the frame,
  // so the length of 4 covers only "v176".
  EXPECT_EQ(encode_client_hello(176, 176), "API\0"s "\0\0\0\4v176"s);
  EXPECT_FALSE(decode_server_hello("abc\0"s "time\0"s).ok());
  EXPECT_FALSE(decode_server_hello("193\0"s).ok());

  // 146 is the lowest version accepted, and the error text names it with the reason. 201 is
  // refused as well, so the check has an upper end too.
  EXPECT_TRUE(check_server_version(146).ok());
  EXPECT_TRUE(check_server_version(193).ok());
  auto old = check_server_version(140);
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.error(), "server version 140 is too old: SMART depth needs 146");
  EXPECT_FALSE(check_server_version(99).ok());
  EXPECT_FALSE(check_server_version(201).ok());
}

TEST(WireErrors, Classification) {
  EXPECT_EQ(classify(-1, 326), ErrorClass::ClientIdInUse);
  for (int c : {2104, 2106, 2158, 1100, 1101, 1102, 2110}) EXPECT_EQ(classify(-1, c), ErrorClass::ConnectionNotice) << c;
  // 2100 and 2199 are the ends of the notice range and belong to it; 2099 and 2200, just outside,
  // are errors in the next loop.
  for (int c : {2152, 2100, 2199, 10167, 10090, 317}) EXPECT_EQ(classify(8, c), ErrorClass::RequestNotice) << c;
  for (int c : {200, 309, 316, 354, 10089, 10092, 10189, 10190, 300, 2200, 2099}) {
    EXPECT_EQ(classify(8, c), ErrorClass::RequestError) << c;
  }
  EXPECT_EQ(describe(ErrorMessage{-1, 326, "Unable to connect as the client id is already in use.", "", 0}),
            "TWS error 326: Unable to connect as the client id is already in use.");
}

}  // namespace
}  // namespace varnel::ibkr::wire
