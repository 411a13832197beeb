// varnel_record: records one symbol's depth and trades from TWS/IB Gateway into a file.
#include <csignal>
#include <cstdio>
#include <exception>
#include <future>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/signal_set.hpp>
#include <asio/strand.hpp>
#include <fmt/format.h>

#include "options.hpp"
#include "recorder.hpp"
#include "varnel/log.hpp"
#include "varnel/runtime/runtime.hpp"

int main(int argc, char** argv) {
  auto parsed = varnel_record::parse_options(argc, argv);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  // A write to a connection or pipe whose other end has closed then returns an error instead of
  // killing the process before the end record is written.
  std::signal(SIGPIPE, SIG_IGN);
  varnel::log::install();

  varnel::runtime::Runtime runtime(2);
  varnel_record::Recorder recorder(std::get<varnel_record::Options>(std::move(parsed)));
  asio::signal_set signals(runtime.context(), SIGINT, SIGTERM);
  // Armed before run() is spawned, so a signal during the connect is kept in the recorder and seen
  // once the connect returns. The cancel below completes this wait with an error, which must not
  // count as a stop.
  signals.async_wait([&](const asio::error_code& ec, int signal) {
    if (!ec) recorder.stop(signal == SIGINT ? "SIGINT" : "SIGTERM");
  });

  std::promise<int> exit_code;
  // The strand keeps run() and the progress task it spawns there from running at once. An
  // exception must also set the promise, or the main thread would wait for ever.
  asio::co_spawn(asio::make_strand(runtime.executor()), recorder.run(),
                 [&](std::exception_ptr e, int code) {
                   if (e) {
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       fmt::print(stderr, "varnel_record: {}\n", ex.what());
                     }
                     code = 1;
                   }
                   exit_code.set_value(code);
                 });
  const int code = exit_code.get_future().get();
  signals.cancel();
  runtime.shutdown();
  return code;
}
