#pragma once
// The shell's main-thread state: the web context and the open windows.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/command_handler.hpp"
#include "shell/window.hpp"
#include "shell/window_registry.hpp"

namespace varnel_gui::shell {

class ShellCore : public std::enable_shared_from_this<ShellCore> {
 public:
  explicit ShellCore(CommandHandler handler);
  ~ShellCore();
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  // Main thread only from here on.
  void open_window(const WindowConfig& config);
  ShellWindow* find(std::string_view label) const;  // null when the window is closed
  bool has_windows() const { return !windows_.empty(); }
  void close_all();
  void deliver_event(const std::string& event, const std::string& payload_json);

  // Any thread.
  const std::shared_ptr<WindowRegistry>& registry() const { return registry_; }

 private:
  void dispatch(const std::string& label, Invocation invocation, Reply reply);
  void window_destroyed(const std::string& label);

  CommandHandler handler_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> windows_;
  std::shared_ptr<WindowRegistry> registry_ = std::make_shared<WindowRegistry>();
};

}  // namespace varnel_gui::shell
