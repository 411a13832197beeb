// FieldReader reads plain numbers straight from the frame's bytes and every other form through
// parse_int, parse_long, parse_double and parse_decimal. Whichever way a field goes, its value
// (to the bit), its error and the field after it must be the parse functions' own.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "varnel/ibkr/wire.hpp"

namespace varnel::ibkr::wire {
namespace {

std::string bits(double v) { return std::to_string(std::bit_cast<std::uint64_t>(v)); }
std::string bits(std::int64_t v) { return std::to_string(v); }
std::string bits(std::int32_t v) { return bits(std::int64_t{v}); }
std::string bits(const Decimal& v) { return v ? bits(*v) : "unset"; }

template <class T>
Result<std::string> bits_of(const Result<T>& parsed) {
  if (!parsed) return parsed.failure();
  return bits(parsed.value());
}

// One kind of number field: how the reader reads it, and how its parse function reads the text.
struct Kind {
  const char* name;
  std::string (*read)(FieldReader&);
  Result<std::string> (*parse)(const std::string&);
};

const Kind kKinds[] = {
    {"int32", [](FieldReader& r) { return bits(std::int64_t{r.int32("n")}); },
     [](const std::string& t) { return bits_of(parse_int(t)); }},
    {"int64", [](FieldReader& r) { return bits(r.int64("n")); },
     [](const std::string& t) { return bits_of(parse_long(t)); }},
    {"float64", [](FieldReader& r) { return bits(r.float64("n")); },
     [](const std::string& t) { return bits_of(parse_double(t)); }},
    {"decimal", [](FieldReader& r) { return bits(r.decimal("n")); },
     [](const std::string& t) { return bits_of(parse_decimal(t)); }},
};

// Reads `text` as a field of each kind, followed by another field: the value and the next field
// when the parser takes the text, the parser's reason in the error when it does not. The same
// text cut off before its NUL (the end of a frame) is a missing field, whatever it holds.
void expect_like_the_parsers(const std::string& text) {
  SCOPED_TRACE("field '" + text + "'");
  const std::string payload = text + '\0' + "next" + '\0';
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    FieldReader reader(payload, "TEST");
    const std::string value = kind.read(reader);
    const auto parsed = kind.parse(text);
    if (parsed) {
      ASSERT_FALSE(reader.failed()) << reader.error();
      EXPECT_EQ(value, parsed.value());
      EXPECT_EQ(reader.text("after"), "next");
    } else {
      ASSERT_TRUE(reader.failed()) << "read as " << value;
      EXPECT_NE(reader.error().find(parsed.error()), std::string::npos) << reader.error();
    }
    FieldReader cut(text, "TEST");
    (void)kind.read(cut);
    ASSERT_TRUE(cut.failed());
    EXPECT_NE(cut.error().find("missing"), std::string::npos) << cut.error();
  }
}

TEST(WireFieldNumbers, EdgeFormsReadAsTheParsersReadThem) {
  const char* const texts[] = {
      // integers around the limits of the plain form and of the types
      "", "0", "-0", "7", "-7", "007", "-", "--1", "+1", " 1", "1 ", "1a", "0x10",
      "999999999", "1000000000", "-999999999", "-1000000000", "2147483647", "2147483648",
      "-2147483648", "-2147483649", "999999999999999999", "1000000000000000000",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "0000000000000000000000000001",
      // prices and sizes, plain and not
      "189.25", "190.0", "0.01", "-0.5", "-0.0", "250.5", "100", "0.1", "0.2", "0.3",
      "1234567.125", "723456.0", "2147483647.0", "9007199254740992", "9007199254740993",
      "9007199254740992.5", "0.30000000000000004", "1.2345678901234567", "12345678901234567890",
      "1234567890123456789", "0.0000000000000000000001", "0.00000000000000000000001",
      "1.0000000000000000000001", ".5", "5.", ".", "-.5", "-5.", "1.2.3", "1..2", "..",
      // other forms that only the general path knows
      "1e5", "1E-4", "1.0E7", "1e999", "1e-400", "4.9e-324", "Infinity", "-Infinity", "NaN",
      "inf", "nan", "1,250.5", "1,000", ",", "1.7976931348623157E308", "\xff", "1\x01",
  };
  for (const char* text : texts) expect_like_the_parsers(text);
}

// Random texts over the characters numbers are made of, short and long, many of them plain.
TEST(WireFieldNumbers, RandomTextsReadAsTheParsersReadThem) {
  std::mt19937 rng(2024);
  const std::string digits = "0123456789";
  const std::string symbols = "0123456789-.eE,+ I";
  for (int i = 0; i < 20000; ++i) {
    const bool plain = i % 2 == 0;
    const std::string& alphabet = plain ? digits : symbols;
    std::string text;
    if (plain && rng() % 3 == 0) text += '-';
    const std::size_t length = rng() % 24;
    const std::size_t point = plain ? rng() % (length + 2) : length + 1;
    for (std::size_t k = 0; k < length; ++k) {
      if (k == point) text += '.';
      text += alphabet[rng() % alphabet.size()];
    }
    expect_like_the_parsers(text);
    if (HasFailure()) return;  // one failing text says it; thousands would drown it
  }
}

}  // namespace
}  // namespace varnel::ibkr::wire
