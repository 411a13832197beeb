#include "varnel/log.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include "log/terminal_safe.hpp"

namespace varnel::log {

namespace {

struct LevelStyle {
  const char* name;
  const char* colour;
};

LevelStyle style_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return {"TRACE", "\x1b[35m"};
    case spdlog::level::debug: return {"DEBUG", "\x1b[34m"};
    case spdlog::level::info: return {" INFO", "\x1b[32m"};
    case spdlog::level::warn: return {" WARN", "\x1b[33m"};
    case spdlog::level::err: return {"ERROR", "\x1b[31m"};
    default: return {" CRIT", "\x1b[1;31m"};
  }
}

// The one sink every logger shares. Its target can be swapped at any time, so loggers made
// before install() write where install() points. The line layout is fixed: patterns set through
// spdlog are ignored.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void retarget(std::ostream& out, bool colour) {
    std::lock_guard lock(mutex_);
    out_ = &out;
    colour_ = colour;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    using namespace std::chrono;
    const auto since_epoch = msg.time.time_since_epoch();
    const auto seconds = floor<std::chrono::seconds>(since_epoch);
    const auto millis = duration_cast<milliseconds>(since_epoch - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);

    const LevelStyle style = style_of(msg.level);
    fmt::memory_buffer line;
    auto out = std::back_inserter(line);
    fmt::format_to(out, "{:%Y-%m-%dT%H:%M:%S}.{:03}Z ", utc, millis);
    if (colour_) {
      fmt::format_to(out, "{}{}\x1b[0m", style.colour, style.name);
    } else {
      fmt::format_to(out, "{}", style.name);
    }
    fmt::format_to(out, " {}: ", fmt::string_view(msg.logger_name.data(), msg.logger_name.size()));
    // Messages carry texts from TWS and from the user; the colour codes above are the only
    // escape sequences a line may hold.
    append_terminal_safe(line, std::string_view(msg.payload.data(), msg.payload.size()));
    line.push_back('\n');
    out_->write(line.data(), static_cast<std::streamsize>(line.size()));
    out_->flush();
  }
  void flush_() override { out_->flush(); }
  void set_pattern_(const std::string&) override {}
  void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::ostream* out_ = &std::cout;
  bool colour_ = colour_wanted(std::getenv("NO_COLOR"));
};

struct Registry {
  std::shared_ptr<LineSink> sink = std::make_shared<LineSink>();
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

// Never destroyed, so a thread that logs while the process exits finds it intact.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace

bool colour_wanted(const char* no_color_env) {
  return no_color_env == nullptr || *no_color_env == '\0';
}

void install() {
  registry().sink->retarget(std::cout, colour_wanted(std::getenv("NO_COLOR")));
  spdlog::set_default_logger(get("varnel"));
}

void install_for_test(std::ostream& out, bool colour) {
  registry().sink->retarget(out, colour);
}

std::shared_ptr<spdlog::logger> get(const std::string& module) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto& logger = r.loggers[module];
  if (!logger) {
    logger = std::make_shared<spdlog::logger>(module, r.sink);
    logger->set_level(spdlog::level::info);
  }
  return logger;
}

}  // namespace varnel::log
