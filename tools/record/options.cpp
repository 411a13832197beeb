/*
 * Turns the command line into Options or an exit code, and builds the file name used when no
 * output is given. CLI11 fills the fields directly, so their initial values double as the defaults
 * shown in the help. The symbol is normalised only after parsing, and the name builder is called
 * separately, with the time the recording starts.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "varnel/recording.hpp"

namespace varnel_record {

namespace {

// Trims both ends and upper-cases the rest, so " aapl " becomes "AAPL". Text of blanks alone ends
// up empty, which parse_options() then refuses. The casts to unsigned char matter: the ctype
// functions are undefined for negative char values.
std::string cleaned_symbol(std::string text) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::variant<Options, int> parse_options(int argc, char** argv) {
  Options o;
  CLI::App app{
      "Records one symbol's SMART depth and AllLast trades from TWS/IB Gateway into a file that\n"
      "varnel_gateway_sim --replay plays back. Uses one of the account's depth subscriptions while\n"
      "it runs. Ctrl+C or SIGTERM ends the recording (exit 0); a lost gateway ends it with exit 1.",
      "varnel_record"};
  app.add_option("SYMBOL", o.symbol, "Stock symbol, e.g. AAPL")->required();
  app.add_option("--host", o.host, "Machine running TWS/Gateway")->capture_default_str();
  app.add_option("--port", o.port, "Its API socket port")->capture_default_str();
  app.add_option("--client-id", o.client_id, "API client id; when taken, the next ids are tried (up to ten)")
      ->capture_default_str();
  app.add_option("--rows", o.rows, "Depth rows per side to request")
      ->check(CLI::Range(1, 500))
      ->capture_default_str();
  app.add_option("--out", o.out,
                 "Output file (default SYMBOL-YYYYMMDD-HHMMSS.cvrec in the current folder); an existing "
                 "file is never overwritten");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Prints the help or the error and gives the matching code: 0 for --help, non-zero for a parse
    // error.
    return app.exit(e);
  }
  o.symbol = cleaned_symbol(o.symbol);
  // required() only demands that the argument is there; one made of blanks gets this far.
  if (o.symbol.empty()) {
    fmt::print(stderr, "SYMBOL is empty\nRun with --help for more information.\n");
    return 2;
  }
  return o;
}

std::string default_file_name(const std::string& symbol, std::chrono::system_clock::time_point now) {
  std::string name = symbol;
  // A slash would be read as a folder in the path: "BRK/B" gives a name starting with "BRK_B-".
  std::replace(name.begin(), name.end(), '/', '_');
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{}-{:%Y%m%d-%H%M%S}{}", name, local, varnel::recording::kFileExtension);
}

}  // namespace varnel_record
