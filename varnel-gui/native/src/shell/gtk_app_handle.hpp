#pragma once
// The back end's view of the shell. Callable from any thread: each call checks the window registry,
// queues its work for the main thread and returns without waiting.
#include <memory>

#include "lib/app_handle.hpp"
#include "shell/shell_core.hpp"

namespace varnel_gui::shell {

class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(const std::shared_ptr<ShellCore>& core)
      : core_(core), registry_(core->registry()) {}

  void emit(std::string_view event, std::string payload_json) override;
  void set_title(std::string_view label, std::string title) override;
  std::optional<std::string> set_always_on_top(std::string_view label, bool enabled) override;
  std::optional<std::string> close_window(std::string_view label) override;
  std::optional<std::string> set_extra_width(std::string_view label, std::uint64_t width) override;

 private:
  std::weak_ptr<ShellCore> core_;  // locked on the main thread only
  std::shared_ptr<WindowRegistry> registry_;
};

}  // namespace varnel_gui::shell
