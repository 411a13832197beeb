// Deterministic mutation fuzzing of every vector through the frame reader and both decoders:
// whatever the bytes, the result is a message or an error, never a crash or a runaway allocation
// (run under AddressSanitizer to make "never" mean something).
#include <gtest/gtest.h>

#include <random>

#include "varnel/ibkr/wire.hpp"
#include "vector_files.hpp"

namespace varnel::ibkr::wire {
namespace {

constexpr int kIterations = 200'000;

std::string mutate(std::string bytes, std::mt19937& rng) {
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  static const char kInteresting[] = {'\0', '-', '.', 'E', ',', '\\', 'u', '9', '\xff', '\x80'};
  int edits = 1 + static_cast<int>(pick(3));
  for (int e = 0; e < edits; ++e) {
    switch (pick(6)) {
      case 0:  // flip a bit
        if (!bytes.empty()) bytes[pick(bytes.size() - 1)] ^= static_cast<char>(1u << pick(7));
        break;
      case 1:  // insert a byte the decoders care about
        bytes.insert(bytes.begin() + pick(bytes.size()), kInteresting[pick(sizeof kInteresting - 1)]);
        break;
      case 2:  // truncate
        bytes.resize(pick(bytes.size()));
        break;
      case 3:  // delete a byte
        if (!bytes.empty()) bytes.erase(pick(bytes.size() - 1), 1);
        break;
      case 4:  // replace a digit run with a big or negative number
        if (!bytes.empty()) {
          static const char* kNumbers[] = {"2147483647", "-1", "99999999999999999999", "1e999", "NaN", ""};
          bytes.insert(pick(bytes.size()), kNumbers[pick(5)]);
        }
        break;
      default:  // duplicate a slice
        if (!bytes.empty()) {
          std::size_t from = pick(bytes.size() - 1);
          std::size_t len = pick(std::min<std::size_t>(16, bytes.size() - from));
          bytes.insert(pick(bytes.size()), bytes.substr(from, len));
        }
        break;
    }
  }
  return bytes;
}

// Feeds the bytes in random chunks and decodes every frame both ways; counts the outcomes.
struct Outcomes {
  long frames = 0, decoded = 0, errors = 0;
};

void run_through(const std::string& bytes, int sv, std::mt19937& rng, Outcomes& out) {
  FrameReader reader;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t n = std::uniform_int_distribution<std::size_t>(1, 64)(rng);
    reader.feed(std::string_view(bytes).substr(at, n));
    at += n;
    for (;;) {
      auto f = reader.next();
      if (!f.ok()) {
        ++out.errors;
        return;
      }
      if (!f.value()) break;
      ++out.frames;
      std::string_view payload = *f.value();
      auto s = decode_server_message(payload, sv);
      auto c = decode_client_message(payload, sv);
      auto h = decode_server_hello(payload);
      (void)decode_client_hello(payload);
      for (bool ok : {s.ok(), c.ok(), h.ok()}) ok ? ++out.decoded : ++out.errors;
      if (s.ok()) {
        // Whatever decoded must encode again without trouble.
        std::visit([&](const auto& m) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(m)>, Unknown>) {
            std::string again;
            (void)encode_to(again, m, sv);
          }
        }, s.value());
      } else {
        EXPECT_FALSE(s.error().empty());
      }
    }
  }
}

TEST(WireFuzz, MutatedVectorsGiveMessagesOrErrorsOnly) {
  auto vectors = testing::all_vectors();
  ASSERT_FALSE(vectors.empty());
  std::mt19937 rng(20250115);
  Outcomes outcomes;
  const int versions[] = {146, 163, 176, 193, 194};
  for (int i = 0; i < kIterations; ++i) {
    const auto& v = vectors[i % vectors.size()];
    std::string bytes = v.bytes();
    if (v.server_version() == 0) bytes = bytes.substr(4);  // the client hello after "API\0"
    int sv = (i / static_cast<int>(vectors.size())) % 3 == 0 ? versions[i % 5] : std::max(v.server_version(), 146);
    run_through(mutate(std::move(bytes), rng), sv, rng, outcomes);
  }
  // Both kinds of outcome occur, so the mutations reach past the framing.
  EXPECT_GT(outcomes.decoded, kIterations / 10);
  EXPECT_GT(outcomes.errors, kIterations / 10);
  std::printf("fuzz: %ld frames, %ld decoded, %ld errors\n", outcomes.frames, outcomes.decoded, outcomes.errors);
}

}  // namespace
}  // namespace varnel::ibkr::wire
