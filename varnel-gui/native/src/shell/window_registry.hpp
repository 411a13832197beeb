#pragma once
// The labels of the open windows, readable from any thread, so window operations asked for by
// worker threads can answer at once without waiting for the main thread.
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace varnel_gui::shell {

class WindowRegistry {
 public:
  void add(std::string label) {
    std::lock_guard lock(mutex_);
    labels_.insert(std::move(label));
  }
  void remove(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = labels_.find(label); it != labels_.end()) labels_.erase(it);
  }
  bool contains(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return labels_.find(label) != labels_.end();
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return labels_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> labels_;
};

}  // namespace varnel_gui::shell
