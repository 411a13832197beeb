// The benchmark's publish log: one line per depth update, every call passed on unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/publish_log.hpp"
#include "recording_app.hpp"

namespace {

TEST(PublishLog, LogsEachDepthUpdateAndPassesEveryCallOn) {
  const auto path = std::filesystem::temp_directory_path() / "varnel-publish-log-test.txt";
  // A file left by an earlier run could put its lines among the counts read below; removing a path
  // that does not exist is no error.
  std::filesystem::remove(path);
  auto recording = std::make_shared<varnel_gui::testing::RecordingApp>();
  auto app = varnel_gui::with_publish_log(recording, path.string());
  app->emit("depth-update", R"({"bids":[],"asks":[],"update_count":42})");
  app->emit("trade-update", R"({"time":"10:00:00","price":1.5,"size":1,"exchange":""})");
  app->emit("depth-update", R"({"bids":[],"asks":[],"update_count":50})");
  app->set_title("main", "AAPL Corvane");
  EXPECT_EQ(app->set_always_on_top("other", true), recording->set_always_on_top("other", true));
  // Must come before the file is read back: lines still buffered would be missing from it.
  app.reset();  // closes the file

  EXPECT_EQ(recording->events().size(), 3u);
  EXPECT_EQ(recording->titles().back(), "AAPL Corvane");
  std::ifstream in(path);
  std::string count;
  long long ns = 0;
  std::vector<std::string> counts;
  // Stops at the first line that is not a count and a whole number, so a malformed line leaves
  // `counts` short and fails the comparison below.
  while (in >> count >> ns) {
    counts.push_back(count);
    EXPECT_GT(ns, 0);
  }
  // In the order emitted; the trade-update between 42 and 50 leaves no line.
  EXPECT_EQ(counts, (std::vector<std::string>{"42", "50"}));
  std::filesystem::remove(path);
}

TEST(PublishLog, AFileThatCannotBeOpenedLeavesTheHandleAsItIs) {
  auto recording = std::make_shared<varnel_gui::testing::RecordingApp>();
  varnel_gui::SharedAppHandle plain = recording;
  // Compares pointers: the very handle passed in comes back, not a wrapper around it.
  EXPECT_EQ(varnel_gui::with_publish_log(plain, "/nonexistent-dir/x/log.txt"), plain);
}

}  // namespace
