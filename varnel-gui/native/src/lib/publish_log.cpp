#include "lib/publish_log.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "lib/events.hpp"

namespace varnel_gui {
namespace {

class PublishLog final : public AppHandle {
 public:
  PublishLog(SharedAppHandle inner, std::FILE* file) : inner_(std::move(inner)), file_(file) {}
  ~PublishLog() override { std::fclose(file_); }

  void emit(std::string_view event, std::string payload_json) override {
    if (event == events::kDepthUpdate) log(payload_json);
    inner_->emit(event, std::move(payload_json));
  }
  void set_title(std::string_view label, std::string title) override {
    inner_->set_title(label, std::move(title));
  }
  std::optional<std::string> set_always_on_top(std::string_view label, bool enabled) override {
    return inner_->set_always_on_top(label, enabled);
  }
  std::optional<std::string> close_window(std::string_view label) override {
    return inner_->close_window(label);
  }
  std::optional<std::string> set_extra_width(std::string_view label, std::uint64_t width) override {
    return inner_->set_extra_width(label, width);
  }

 private:
  void log(std::string_view payload) {
    constexpr std::string_view kKey = "\"update_count\":";
    const auto at = payload.find(kKey);
    if (at == std::string_view::npos) return;
    const auto count = std::strtoull(payload.data() + at + kKey.size(), nullptr, 10);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::lock_guard lk(m_);
    std::fprintf(file_, "%llu %lld\n", count,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(file_);  // the benchmark ends the program by signal
  }

  SharedAppHandle inner_;
  std::FILE* file_;
  std::mutex m_;
};

}  // namespace

SharedAppHandle with_publish_log(SharedAppHandle app, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (!file) return app;
  return std::make_shared<PublishLog>(std::move(app), file);
}

}  // namespace varnel_gui
