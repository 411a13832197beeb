#pragma once
// Captures the log lines written while it lives (thread-safe), for asserting on exact lines.
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();  // points logging back at standard output
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "LEVEL message" of every line of `module` (exactly that module, not its children), in order.
  std::vector<std::string> lines(std::string_view module = "varnel::ibkr") const;
  // Lines of `module` whose message contains `text`.
  std::vector<std::string> matching(std::string_view text,
                                    std::string_view module = "varnel::ibkr") const;
  // Everything written so far, every module, as the terminal would get it.
  std::string text() const { return buffer_.text(); }
  // Waits until a line of `module` contains `text`; false after `seconds`.
  bool wait_for(std::string_view text, int seconds = 20,
                std::string_view module = "varnel::ibkr") const;

 private:
  class Buffer : public std::streambuf {
   public:
    std::string text() const;

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    mutable std::mutex m_;
    std::string text_;
  };

  Buffer buffer_;
  std::ostream out_;
};

}  // namespace varnel::testing
