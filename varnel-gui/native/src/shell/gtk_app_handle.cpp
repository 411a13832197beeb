#include "shell/gtk_app_handle.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "shell/main_thread.hpp"

namespace varnel_gui::shell {
namespace {

std::string window_not_found(std::string_view label) {
  return fmt::format("window not found: `{}`", label);
}

}  // namespace

void GtkAppHandle::emit(std::string_view event, std::string payload_json) {
  if (registry_->empty()) return;
  post_to_main([core = core_, event = std::string(event), payload = std::move(payload_json)] {
    if (auto c = core.lock()) c->deliver_event(event, payload);
  });
}

void GtkAppHandle::set_title(std::string_view label, std::string title) {
  if (!registry_->contains(label)) return;
  post_to_main([core = core_, label = std::string(label), title = std::move(title)] {
    if (auto c = core.lock()) {
      if (ShellWindow* window = c->find(label)) window->set_title(title);
    }
  });
}

std::optional<std::string> GtkAppHandle::set_always_on_top(std::string_view label, bool enabled) {
  if (!registry_->contains(label)) return window_not_found(label);
  post_to_main([core = core_, label = std::string(label), enabled] {
    if (auto c = core.lock()) {
      if (ShellWindow* window = c->find(label)) window->set_always_on_top(enabled);
    }
  });
  return std::nullopt;
}

std::optional<std::string> GtkAppHandle::set_extra_width(std::string_view label,
                                                         std::uint64_t width) {
  if (!registry_->contains(label)) return window_not_found(label);
  // No screen is this wide; the cap keeps the int conversion sound.
  const int px = static_cast<int>(std::min<std::uint64_t>(width, 100000));
  post_to_main([core = core_, label = std::string(label), px] {
    if (auto c = core.lock()) {
      if (ShellWindow* window = c->find(label)) window->set_extra_width(px);
    }
  });
  return std::nullopt;
}

std::optional<std::string> GtkAppHandle::close_window(std::string_view label) {
  if (!registry_->contains(label)) return window_not_found(label);
  post_to_main([core = core_, label = std::string(label)] {
    if (auto c = core.lock()) {
      if (ShellWindow* window = c->find(label)) window->close();
    }
  });
  return std::nullopt;
}

}  // namespace varnel_gui::shell
