#include "support/log_capture.hpp"

#include <chrono>
#include <sstream>
#include <thread>

#include "varnel/log.hpp"

namespace varnel::testing {

std::string LogCapture::Buffer::text() const {
  std::lock_guard lk(m_);
  return text_;
}

LogCapture::Buffer::int_type LogCapture::Buffer::overflow(int_type c) {
  if (c != traits_type::eof()) {
    std::lock_guard lk(m_);
    text_.push_back(static_cast<char>(c));
  }
  return c;
}

std::streamsize LogCapture::Buffer::xsputn(const char* s, std::streamsize n) {
  std::lock_guard lk(m_);
  text_.append(s, static_cast<std::size_t>(n));
  return n;
}

LogCapture::LogCapture() : out_(&buffer_) { varnel::log::install_for_test(out_, false); }

LogCapture::~LogCapture() { varnel::log::install(); }

std::vector<std::string> LogCapture::lines(std::string_view module) const {
  // A line reads "<stamp> <LEVEL> <module>: <message>", the level right-aligned in five columns.
  std::vector<std::string> out;
  std::istringstream in(buffer_.text());
  const std::string marker = std::string(" ").append(module).append(": ");
  for (std::string line; std::getline(in, line);) {
    auto at = line.find(marker);
    if (at == std::string::npos) continue;
    auto level_end = at;
    auto level_start = line.rfind(' ', level_end - 1);
    if (level_start == std::string::npos) continue;
    std::string level = line.substr(level_start + 1, level_end - level_start - 1);
    // The stamp has no spaces; the level may be padded with one ("  INFO" vs "ERROR").
    if (level.empty() || level.find(':') != std::string::npos) continue;
    out.push_back(level + " " + line.substr(at + marker.size()));
  }
  return out;
}

std::vector<std::string> LogCapture::matching(std::string_view text, std::string_view module) const {
  std::vector<std::string> out;
  for (auto& line : lines(module)) {
    if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}

bool LogCapture::wait_for(std::string_view text, int seconds, std::string_view module) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!matching(text, module).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace varnel::testing
