#pragma once
// How a window of the shell looks when it opens.
#include <string>

#include "lib/app_handle.hpp"
#include "shell/page_scheme.hpp"

namespace varnel_gui::shell {

struct WindowConfig {
  std::string label = kMainWindow;
  std::string title = kProductName;
  std::string uri = kPageUri;
  int width = 1100;
  int height = 600;
  int min_width = 700;
  int min_height = 300;
  bool resizable = true;
  bool decorated = true;
  bool always_on_top = false;
};

}  // namespace varnel_gui::shell
