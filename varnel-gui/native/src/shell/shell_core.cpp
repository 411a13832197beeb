#include "shell/shell_core.hpp"

#include <gtk/gtk.h>

#include <vector>

#include "shell/commands.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_scheme.hpp"
#include "shell/web_view.hpp"

namespace varnel_gui::shell {

ShellCore::ShellCore(CommandHandler handler) : handler_(std::move(handler)) {}

ShellCore::~ShellCore() {
  close_all();
  if (context_ != nullptr) g_object_unref(context_);
}

void ShellCore::open_window(const WindowConfig& config) {
  if (windows_.count(config.label) != 0) return;
  if (context_ == nullptr) {
    context_ = make_web_context();
    register_page_scheme(context_);
  }
  const std::string label = config.label;
  std::weak_ptr<ShellCore> weak = weak_from_this();
  auto window = std::make_shared<ShellWindow>(
      config, context_,
      [weak, label](Invocation invocation, Reply reply) {
        if (auto core = weak.lock()) core->dispatch(label, std::move(invocation), std::move(reply));
      },
      [weak, label] {
        if (auto core = weak.lock()) core->window_destroyed(label);
      });
  windows_.emplace(label, std::move(window));
  registry_->add(label);
}

ShellWindow* ShellCore::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() || !it->second->alive() ? nullptr : it->second.get();
}

void ShellCore::close_all() {
  std::vector<std::shared_ptr<ShellWindow>> open;
  for (auto& [label, window] : windows_) open.push_back(window);
  for (auto& window : open) window->destroy();
  // During the core's own destruction the windows' callbacks no longer reach it.
  for (auto& [label, window] : windows_) registry_->remove(label);
  windows_.clear();
}

void ShellCore::deliver_event(const std::string& event, const std::string& payload_json) {
  for (auto& [label, window] : windows_) window->deliver_event(event, payload_json);
}

void ShellCore::dispatch(const std::string& label, Invocation invocation, Reply reply) {
  if (auto refused = check_invocation(invocation.command, invocation.args)) {
    reply(false, std::move(*refused));
    return;
  }
  handler_(label, invocation.command, std::move(invocation.args), std::move(reply));
}

void ShellCore::window_destroyed(const std::string& label) {
  registry_->remove(label);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Released later: this runs inside the window's own destroy signal.
  post_to_main([window = std::move(it->second)] {});
  windows_.erase(it);
  if (windows_.empty() && gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace varnel_gui::shell
