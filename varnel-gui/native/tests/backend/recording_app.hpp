#pragma once
// An AppHandle that records events and window calls, standing in for the web view in back-end
// tests. Thread-safe; waits fail the test after a time limit instead of hanging.
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_handle.hpp"

namespace varnel_gui::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
  std::string raw;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::unique_lock lk(m_);
    if (hold_ && event == *hold_ && !holding_) {
      holding_ = true;
      cv_.notify_all();
      cv_.wait(lk, [&] { return !hold_; });
      holding_ = false;
    }
    events_.push_back({std::string(event), nlohmann::json::parse(payload_json), payload_json});
    cv_.notify_all();
  }
  void set_title(std::string_view label, std::string title) override {
    std::lock_guard lk(m_);
    if (label == kMainWindow) titles_.push_back(std::move(title));
  }
  std::optional<std::string> set_always_on_top(std::string_view label, bool enabled) override {
    std::lock_guard lk(m_);
    if (label != kMainWindow) return "window not found: " + std::string(label);
    on_top_ = enabled;
    return std::nullopt;
  }
  std::optional<std::string> close_window(std::string_view label) override {
    std::lock_guard lk(m_);
    if (label != kMainWindow) return "window not found: " + std::string(label);
    closed_ = true;
    return std::nullopt;
  }

  std::optional<std::string> set_extra_width(std::string_view label, std::uint64_t width) override {
    std::lock_guard lk(m_);
    if (label != kMainWindow) return "window not found: " + std::string(label);
    extra_width_ = width;
    return std::nullopt;
  }
  std::uint64_t extra_width() const {
    std::lock_guard lk(m_);
    return extra_width_;
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lk(m_);
    return events_;
  }
  // The four events the page draws its data from: every event but the health reports.
  std::vector<RecordedEvent> data_events() const {
    std::lock_guard lk(m_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_) {
      if (e.name != "session-health") out.push_back(e);
    }
    return out;
  }
  std::vector<RecordedEvent> events(const std::string& name) const {
    std::lock_guard lk(m_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> titles() const {
    std::lock_guard lk(m_);
    return titles_;
  }
  bool on_top() const {
    std::lock_guard lk(m_);
    return on_top_;
  }
  void clear() {
    std::lock_guard lk(m_);
    events_.clear();
    titles_.clear();
  }

  // The next emit of `event` is held on the thread that makes it, as by a stalled bridge, until
  // release_held(): the task emitting it cannot go on meanwhile. It is recorded once released.
  void hold_next(std::string event) {
    std::lock_guard lk(m_);
    hold_ = std::move(event);
  }
  // Waits until an emit is held; false on time-out.
  bool wait_held(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return holding_; });
  }
  void release_held() {
    std::lock_guard lk(m_);
    hold_.reset();
    cv_.notify_all();
  }

  // Waits until `count` events of that name were recorded; false on time-out.
  bool wait_for(const std::string& name, std::size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.name == name;
      return n >= count;
    });
  }

  // Waits until the events recorded so far satisfy `pred`; false on time-out.
  bool wait_until_all(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return pred(events_); });
  }

  // Waits until an event satisfies `pred`; false on time-out.
  bool wait_until(const std::function<bool(const RecordedEvent&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] {
      for (const auto& e : events_) {
        if (pred(e)) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> titles_;
  std::optional<std::string> hold_;  // the event whose next emit is held
  bool holding_ = false;
  bool on_top_ = false;
  bool closed_ = false;
  std::uint64_t extra_width_ = 0;
};

}  // namespace varnel_gui::testing
