// Logging: line layout, levels, colour, and the one shared sink behind every logger.
#include "varnel/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <thread>

namespace varnel::log {
namespace {

class LogTest : public testing::Test {
 protected:
  void SetUp() override { install_for_test(out_, false); }
  void TearDown() override { install(); }  // `out_` goes away with the fixture

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

  std::ostringstream out_;
};

const std::regex kLine(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{3}Z +(\w+) (\S+): (.*))");

TEST_F(LogTest, LineHasUtcStampLevelModuleAndMessage) {
  // Local time far from UTC, so a local stamp would show.
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "Asia/Kathmandu", 1);
  tzset();
  get("varnel::ibkr::client")->info("connected with client id {}", 1101);
  const auto now = std::chrono::system_clock::now();
  old_tz ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
  tzset();

  const auto got = lines();
  ASSERT_EQ(got.size(), 1u) << out_.str();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(got[0], m, kLine)) << got[0];
  EXPECT_EQ(m[7], "INFO");
  EXPECT_EQ(m[8], "varnel::ibkr::client");
  EXPECT_EQ(m[9], "connected with client id 1101");

  std::tm stamp{};
  stamp.tm_year = std::stoi(m[1]) - 1900;
  stamp.tm_mon = std::stoi(m[2]) - 1;
  stamp.tm_mday = std::stoi(m[3]);
  stamp.tm_hour = std::stoi(m[4]);
  stamp.tm_min = std::stoi(m[5]);
  stamp.tm_sec = std::stoi(m[6]);
  const auto written = std::chrono::system_clock::from_time_t(timegm(&stamp));
  EXPECT_LT(std::chrono::abs(now - written), std::chrono::minutes(10)) << got[0];
}

TEST_F(LogTest, InfoAndAboveAreWrittenDebugAndTraceDropped) {
  auto logger = get("varnel_gui");
  logger->trace("t");
  logger->debug("d");
  logger->info("i");
  logger->warn("w");
  logger->error("e");
  const auto got = lines();
  ASSERT_EQ(got.size(), 3u) << out_.str();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"INFO", "i"}, {"WARN", "w"}, {"ERROR", "e"}};
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[i], m, kLine)) << got[i];
    EXPECT_EQ(m[7], expected[i].first);
    EXPECT_EQ(m[8], "varnel_gui");
    EXPECT_EQ(m[9], expected[i].second);
  }
}

TEST_F(LogTest, OneLinePerEventEvenWithLineBreaksInTheMessage) {
  get("varnel::ibkr")->warn("gateway notice:\nline two\r\nline three");
  const auto got = lines();
  ASSERT_EQ(got.size(), 1u) << out_.str();
  EXPECT_NE(got[0].find("gateway notice: line two  line three"), std::string::npos) << got[0];
}

// Texts from TWS or from the symbol box reach messages as arguments; none of their bytes may
// steer the terminal, and what can steer nothing is left as it is.
TEST_F(LogTest, ControlCharactersInAMessageAreWrittenEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[2J\x1b[1;31mRED\x1b[0m", R"(\x1b[2J\x1b[1;31mRED\x1b[0m)"},  // clear screen, colour
      {"\x1b]0;owned\x07", R"(\x1b]0;owned\x07)"},                             // window title, bell
      {std::string("A\0B", 3), R"(A\x00B)"},
      {"back\bspace\x7f", R"(back\x08space\x7f)"},
      {"tab\tkept", "tab\tkept"},
      {"\xc2\x9b" "2J", R"(\u009b2J)"},        // C1 CSI, as UTF-8
      {"\x9b" "2J \xff", R"(\x9b2J \xff)"},  // bytes that are not UTF-8
      {"abc\xe2\x80\xae" "fed", R"(abc\u202efed)"},  // right-to-left override
      {"Soci\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac 100", "Soci\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac 100"},
      {"C:\\path [1;31m", "C:\\path [1;31m"},  // printable text is never touched
  };
  for (const auto& [text, shown] : cases) {
    out_.str("");
    get("varnel::ibkr")->warn("Depth notice for AAPL: {}", text);
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u) << shown;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[0], m, kLine)) << got[0];
    EXPECT_EQ(m[9], "Depth notice for AAPL: " + shown);
  }
}

TEST_F(LogTest, TheSinksOwnColourCodesAreTheOnlyEscapesOnAColouredLine) {
  std::ostringstream coloured;
  install_for_test(coloured, true);
  get("varnel_gui")->error("Auto-connect failed: {}", "\x1b[2J\x1b[H");
  install_for_test(out_, false);
  const std::string line = coloured.str();
  EXPECT_NE(line.find("\x1b[31mERROR\x1b[0m varnel_gui: Auto-connect failed: \\x1b[2J\\x1b[H\n"),
            std::string::npos)
      << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\x1b'), 2);
}

TEST_F(LogTest, LoggersMadeBeforeOrAfterInstallWriteToTheInstalledSink) {
  auto early = get("test::early");
  install();
  std::ostringstream other;
  install_for_test(other, false);
  auto late = get("test::late");
  early->info("from early");
  late->info("from late");
  spdlog::default_logger()->info("from spdlog");  // install() made it share the sink
  install_for_test(out_, false);
  EXPECT_EQ(out_.str(), "");
  const std::string text = other.str();
  EXPECT_NE(text.find(" test::early: from early\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" test::late: from late\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" varnel: from spdlog\n"), std::string::npos) << text;
  EXPECT_EQ(get("test::early"), early) << "one logger per module";
}

TEST_F(LogTest, ColourOnlyWhenAsked) {
  get("varnel_gui")->info("plain");
  EXPECT_EQ(out_.str().find('\x1b'), std::string::npos) << out_.str();

  std::ostringstream coloured;
  install_for_test(coloured, true);
  get("varnel_gui")->warn("coloured");
  install_for_test(out_, false);
  EXPECT_NE(coloured.str().find("\x1b[33m WARN\x1b[0m varnel_gui: coloured"), std::string::npos)
      << coloured.str();
}

TEST(ColourWantedTest, OnlyANonEmptyNoColorSwitchesColourOff) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {nullptr, true}, {"", true}, {"1", false}, {"0", false}, {" ", false}, {"false", false}};
  for (const auto& [env, colour] : cases) {
    EXPECT_EQ(colour_wanted(env), colour) << (env ? env : "(unset)");
  }
}

TEST_F(LogTest, ConcurrentFirstUseGivesOneLoggerAndWholeLines) {
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<spdlog::logger>> seen(4);
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&seen, t] {
      seen[t] = get("test::shared");
      for (int i = 0; i < 50; ++i) seen[t]->info("thread {} line {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& logger : seen) EXPECT_EQ(logger, seen[0]);
  const auto got = lines();
  ASSERT_EQ(got.size(), 200u);
  for (const auto& line : got) EXPECT_TRUE(std::regex_match(line, kLine)) << line;
}

}  // namespace
}  // namespace varnel::log
