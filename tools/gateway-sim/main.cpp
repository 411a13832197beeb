// varnel_gateway_sim: serves the TWS API on 127.0.0.1 until SIGINT or SIGTERM.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

#include <CLI/CLI.hpp>
#include <asio.hpp>

#include "log.hpp"
#include "options.hpp"
#include "replay.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
  gateway_sim::Options options;
  CLI::App app{"varnel_gateway_sim"};
  gateway_sim::add_options(app, options);
  CLI11_PARSE(app, argc, argv);
  std::signal(SIGPIPE, SIG_IGN);

  std::shared_ptr<const gateway_sim::ReplaySource> replay;
  if (!options.replay.empty()) {
    auto loaded = gateway_sim::ReplaySource::load(options.replay);
    if (!loaded) {
      std::fprintf(stderr, "varnel_gateway_sim: %s\n", loaded.error().c_str());
      return 1;
    }
    replay = std::move(loaded).value();
    gateway_sim::log("replaying {}", replay->summary());
    if (auto warning = replay->warning(); !warning.empty()) gateway_sim::log("warning: {}", warning);
    options.server_version = std::min(options.server_version, replay->header().server_version);
  }

  asio::io_context io;
  gateway_sim::Server server(io, options);
  server.serve(replay);
  auto port = server.listen();
  if (!port) {
    gateway_sim::log("{}", port.error());
    return 1;
  }
  // The first stdout line: tests and scripts read the port from it.
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(port.value()));
  std::fflush(stdout);
  gateway_sim::log("serving the TWS API at server version {} on 127.0.0.1:{}", options.server_version,
                   port.value());

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& ec, int signal) {
    if (ec) return;
    gateway_sim::log("signal {}: stopping", signal);
    server.stop();
    io.stop();
  });
  server.start();
  io.run();
  return 0;
}
