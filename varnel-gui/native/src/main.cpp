// varnel_gui: the Corvane desktop viewer. Installs logging, reads the command line, opens the
// window with the page and hands the page's commands to the back end on the runtime.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "lib/app.hpp"
#include "lib/publish_log.hpp"
#include "shell/shell.hpp"
#include "shell/startup_probe.hpp"
#include "varnel/config.hpp"
#include "varnel/log.hpp"
#include "varnel/runtime/runtime.hpp"

namespace shell = varnel_gui::shell;
using varnel_gui::CommandResult;

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  varnel::log::install();
  const varnel::config::Args args = varnel::config::parse_args(argc, argv);
  const std::string shell_name = shell::shell_name();
  varnel::log::get("varnel_gui")->info("Starting Varnel GUI ({})", shell_name);

  if (auto error = shell::start_gtk()) {
    std::fprintf(stderr, "error while running %s application: %s\n", shell_name.c_str(),
                 error->c_str());
    return 1;
  }

  varnel::runtime::Runtime runtime(2);
  varnel_gui::SharedAppState state;
  varnel_gui::SharedAppHandle app;

  // Each invocation is its own task on the runtime, in arrival order; its result answers the
  // page's promise.
  shell::Shell window_shell([&](const std::string& label, const std::string& command,
                                nlohmann::json command_args, shell::Reply reply) {
    varnel_gui::spawn_command(app, state, label, command, std::move(command_args),
                              [reply = std::move(reply)](CommandResult result) {
                                reply(result.ok, std::move(result.value));
                              });
  });
  window_shell.open_window({});

  // Setup hook: the shared state, then the auto-connect for a symbol from the command line.
  app = window_shell.app_handle();
  // The viewer benchmark times rows to events: CORVANE_PUBLISH_LOG=<file> logs each depth update.
  if (const char* path = std::getenv("CORVANE_PUBLISH_LOG"); path && *path) {
    app = varnel_gui::with_publish_log(app, path);
  }
  state = varnel_gui::make_app_state(runtime.executor(), args);
  varnel_gui::auto_connect(runtime.executor(), app, state, args.symbol);

  if (shell::exit_after_load_requested()) {
    shell::probe_startup(window_shell, varnel_gui::kMainWindow, started);
  }
  window_shell.run();

  // Sessions are not wound down: stop the runtime's threads and end.
  runtime.shutdown();
  return 0;
}
