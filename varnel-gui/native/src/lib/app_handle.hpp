#pragma once
// What the back end asks of the window shell. Every call is safe from any thread and never blocks
// on the main thread; the shell marshals the work to it. Failures are returned, never thrown.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_gui {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers an event (named in lib/events.hpp) with a JSON payload to the page; dropped when
  // there is no window.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Window operations by label ("main"). They never wait for the main thread: the shell checks the
  // label against its registry of open windows, queues the change and answers at once. An absent
  // window is no error for set_title (it is skipped); the other two answer an error text.
  virtual void set_title(std::string_view label, std::string title) = 0;
  virtual std::optional<std::string> set_always_on_top(std::string_view label, bool enabled) = 0;
  virtual std::optional<std::string> close_window(std::string_view label) = 0;
  // Widens the window by up to `width` px beyond its width without a side pane, as far as the
  // screen has room (0 gives the width back); the page fits the pane into what it gets.
  virtual std::optional<std::string> set_extra_width(std::string_view label, std::uint64_t width) = 0;
};

using SharedAppHandle = std::shared_ptr<AppHandle>;

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kProductName = "Corvane";

}  // namespace varnel_gui
