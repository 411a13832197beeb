// The recording format: what the recorder writes reads back, and what is no whole recording is
// refused or played up to its damage, with a text that says which.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "varnel/ibkr/wire.hpp"
#include "varnel/recording.hpp"

namespace {

namespace rec = varnel::recording;
namespace wire = varnel::ibkr::wire;
constexpr int kSv = 193;

// Encodes a message and drops the first four bytes, the length prefix of the frame, because a
// record stores the bare message. The result of the encoding is taken unchecked, so the message
// has to be one that encodes at sv.
template <class Message>
std::string payload(const Message& m, int sv = kSv) {
  auto frame = wire::encode(m, sv);
  return frame.value().substr(4);
}

const rec::Header kHeader{"AAPL", kSv, 1'765'000'000'123'456'789, "0.1.0", 10};

struct Sample {
  std::string bytes;
  std::vector<std::size_t> record_ends;  // offset after each record, the end record included
  std::vector<std::string> payloads;     // of the records before the end record
};

// Builds one recording with seven records, six with payloads and then the end record. Tests index
// into it: record 2 is the first depth row, at time 20, and record 4 is the trade, so adding or
// reordering records here means changing those indexes too.
Sample sample() {
  Sample s;
  s.bytes = rec::encode_header(kHeader);
  auto add = [&](std::int64_t t, rec::RecordKind kind, std::string p) {
    rec::append_record(s.bytes, t, kind, p);
    s.record_ends.push_back(s.bytes.size());
    // The end record is left out because the reader hands it back in its own field, not among the
    // records. The payload is moved only here, after it has been appended to the bytes.
    if (kind != rec::RecordKind::End) s.payloads.push_back(std::move(p));
  };
  wire::ContractData details;
  details.req_id = 1;
  details.symbol = "AAPL";
  // The name holds UTF-8 bytes above 0x7F, so the round trip covers more than ASCII. A hex escape
  // swallows each hex digit that follows it; the letter t and the space end the escapes here, but
  // a letter from a to f would not.
  details.long_name = "Soci\xc3\xa9t\xc3\xa9 Apple";
  add(10, rec::RecordKind::ContractDetails, payload(details));
  add(10, rec::RecordKind::ContractDetails, payload(wire::ContractDataEnd{1}));
  add(20, rec::RecordKind::Depth, payload(wire::MarketDepthL2{2, 0, "ARCA", 0, 1, 189.25, 250.5, true}));
  add(25, rec::RecordKind::Depth, payload(wire::ErrorMessage{2, 2152, "Exchanges - Depth: IEX", "", 0}));
  add(30, rec::RecordKind::Trades, payload(wire::TickByTick{3, 2, 1736951109, 189.26, 100.0, 0, "NASDAQ", "", 0, 0, {}, {}, 0}));
  add(40, rec::RecordKind::Depth, payload(wire::MarketDepth{2, 1, 1, 0, 1.0E-4, 3.0}));
  add(50, rec::RecordKind::End, rec::encode_end({rec::EndCause::Stopped, "SIGINT"}));
  return s;
}

TEST(RecordingFormat, WhatIsWrittenReadsBack) {
  const Sample s = sample();
  auto parsed = rec::parse(s.bytes);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->header, kHeader);
  EXPECT_EQ(parsed->damage, "");
  ASSERT_EQ(parsed->records.size(), s.payloads.size());
  for (std::size_t i = 0; i < s.payloads.size(); ++i) EXPECT_EQ(parsed->records[i].payload, s.payloads[i]) << i;
  EXPECT_EQ(parsed->records[2].time_ns, 20);
  EXPECT_EQ(parsed->records[4].kind, rec::RecordKind::Trades);
  ASSERT_TRUE(parsed->end.has_value());
  EXPECT_EQ(*parsed->end, (rec::End{rec::EndCause::Stopped, "SIGINT"}));
}

// Overwrites the two version bytes that follow the magic, low byte first, and leaves the rest of
// the header valid, so the version alone can be the reason for a refusal. Version 0x0102 would be
// stored as 02 01.
std::string with_version(std::uint16_t version) {
  std::string bytes = rec::encode_header(kHeader);
  bytes[rec::kMagic.size()] = static_cast<char>(version & 0xFF);
  bytes[rec::kMagic.size() + 1] = static_cast<char>(version >> 8);
  return bytes;
}

// The fixed seed gives the same bytes on each run, since the standard defines the output of
// mt19937 exactly; a failure can therefore be repeated.
std::string random_bytes() {
  std::mt19937 rng(42);
  std::string bytes(4096, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

TEST(RecordingFormat, RefusesWhatIsNoRecordingWithAClearText) {
  rec::Header old_server = kHeader;
  old_server.server_version = 120;
  rec::Header no_symbol = kHeader;
  no_symbol.symbol = "";
  const std::string header = rec::encode_header(kHeader);
  // Each text is a fragment looked for in the error, so the rest of the wording can change freely.
  // The first five bytes of the magic count as a header cut short, while bytes that differ from
  // the magic are reported as wrong magic.
  const struct {
    const char* name;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"empty", "", "empty file"},
      {"text", "symbol,price,size\nAAPL,189.25,100\n", "wrong magic"},
      {"random bytes", random_bytes(), "wrong magic"},
      {"magic only, cut", std::string(rec::kMagic.substr(0, 5)), "header is cut short"},
      {"magic without version", std::string(rec::kMagic), "header is cut short"},
      {"newer format", with_version(rec::kFormatVersion + 1), "newer Corvane"},
      {"version 0", with_version(0), "format version 0"},
      {"header body cut", header.substr(0, header.size() - 3), "header is cut short"},
      {"server version too old", rec::encode_header(old_server), "server version 120"},
      {"no symbol", rec::encode_header(no_symbol), "no symbol"},
  };
  for (const auto& c : cases) {
    auto parsed = rec::parse(c.bytes);
    // Ends the test if a case is accepted, because there would be no error text to read on the
    // next line.
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_NE(parsed.error().find(c.text), std::string::npos) << c.name << ": " << parsed.error();
  }
}

// A crash or a full disk leaves a prefix of the file: every cut plays the whole records before it.
TEST(RecordingFormat, ACutFilePlaysItsWholeRecordsAndSaysSo) {
  const Sample s = sample();
  const std::size_t header_size = rec::encode_header(kHeader).size();
  // Starts at the full header, since anything shorter is refused outright instead of played, and
  // stops one byte before the whole file. The end record is therefore never complete, and whole
  // reaches at most six.
  for (std::size_t cut = header_size; cut < s.bytes.size(); ++cut) {
    auto parsed = rec::parse(std::string_view(s.bytes).substr(0, cut));
    ASSERT_TRUE(parsed.ok()) << cut << ": " << parsed.error();
    std::size_t whole = 0;
    while (whole < s.record_ends.size() && s.record_ends[whole] <= cut) ++whole;
    // A cut exactly after the header or after a record leaves nothing half read, so no damage is
    // reported and the absent end record is the only sign. With records ending at 100 and 150, a
    // cut at 120 gives whole = 1 and damage; a cut at 150 gives whole = 2 and none.
    const bool at_boundary = cut == header_size || (whole > 0 && s.record_ends[whole - 1] == cut);
    EXPECT_EQ(parsed->records.size(), std::min(whole, s.payloads.size())) << cut;
    EXPECT_EQ(parsed->damage.empty(), at_boundary) << cut << ": " << parsed->damage;
    if (!at_boundary) {
      EXPECT_NE(parsed->damage.find("cut short"), std::string::npos) << parsed->damage;
    }
    EXPECT_FALSE(parsed->end.has_value()) << cut;
  }
}

TEST(RecordingFormat, ADamagedRecordStopsReadingThere) {
  const std::string header = rec::encode_header(kHeader);
  const std::string row = payload(wire::MarketDepthL2{2, 0, "ARCA", 0, 1, 189.25, 250.5, true});
  // Puts a good record on each side of the damage. Getting exactly one record back shows that the
  // reader stops at the damage and does not search for the next good record.
  auto file = [&](auto&& damage) {
    std::string bytes = header;
    rec::append_record(bytes, 1, rec::RecordKind::Depth, row);
    damage(bytes);
    rec::append_record(bytes, 3, rec::RecordKind::Depth, row);  // never reached
    return bytes;
  };
  using R = rec::RecordKind;
  // Byte strings with zeros in them are given an explicit length, or they would end at the first
  // zero. The connection notice has request id -1 and is refused, whereas the sample's error
  // message with id 2 is accepted in a depth record. In the last case the end record itself is
  // valid, and the good record added after it is what counts as damage.
  const struct {
    const char* name;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"unknown kind", file([&](std::string& b) { rec::append_record(b, 2, static_cast<R>(9), row); }), "unknown kind (9)"},
      {"impossible length", file([](std::string& b) { b.append("\x03\x00\x00\x00", 4); }), "impossible length"},
      {"trade in a depth record",
       file([](std::string& b) {
         rec::append_record(b, 2, R::Depth, payload(wire::TickByTick{3, 2, 1, 1.0, 1.0, 0, "", "", 0, 0, {}, {}, 0}));
       }),
       "TICK_BY_TICK message in a depth record"},
      {"connection notice",
       file([](std::string& b) { rec::append_record(b, 2, R::Depth, payload(wire::ErrorMessage{-1, 2104, "ok", "", 0})); }),
       "ERR_MSG message in a depth record"},
      {"not a message", file([](std::string& b) { rec::append_record(b, 2, R::Trades, std::string("99\0x\0", 5)); }),
       "cannot be read"},
      {"end without cause", file([](std::string& b) { rec::append_record(b, 2, R::End, ""); }), "without a valid cause"},
      {"bytes after the end",
       file([](std::string& b) { rec::append_record(b, 2, R::End, rec::encode_end({rec::EndCause::Failed, "x"})); }),
       "follow the end record"},
  };
  for (const auto& c : cases) {
    auto parsed = rec::parse(c.bytes);
    // Damage behind a valid header is no parse error: the result is ok and the reason stands in
    // its damage text.
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error();
    EXPECT_EQ(parsed->records.size(), 1u) << c.name;
    EXPECT_NE(parsed->damage.find(c.text), std::string::npos) << c.name << ": " << parsed->damage;
  }
}

TEST(RecordingFormat, LoadNamesTheFileInItsErrors) {
  const auto dir = std::filesystem::temp_directory_path();
  EXPECT_NE(rec::load(dir / "no-such-recording.cvrec").error().find("no-such-recording.cvrec: cannot open"),
            std::string::npos);
  EXPECT_NE(rec::load(dir).error().find("is a folder"), std::string::npos);
  // The process id in the name keeps test processes running at the same time from sharing a file.
  const auto path = dir / ("varnel-format-test-" + std::to_string(::getpid()) + ".cvrec");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before load opens it.
  std::ofstream(path, std::ios::binary) << sample().bytes;
  auto loaded = rec::load(path);
  // Removed before the assertion, so that a failed load leaves no file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value()->parsed.records.size(), sample().payloads.size());
}

}  // namespace
