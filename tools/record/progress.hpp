#pragma once
// What the recorder has done so far, and the one status line it keeps updated on a terminal.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace varnel_record {

struct Counters {
  std::atomic<std::uint64_t> rows{0};      // depth rows
  std::atomic<std::uint64_t> trades{0};    // trade prints
  std::atomic<std::uint64_t> messages{0};  // every record, notices and errors included
};

// "AAPL  00:01:05  rows 12345  trades 67  1200 rows/s  1.4 MB"
std::string progress_text(const std::string& symbol, std::chrono::seconds elapsed, std::uint64_t rows,
                          std::uint64_t trades, double rows_per_second, std::uint64_t bytes);

// "1.4 MB", "812 kB", "95 B"
std::string byte_text(std::uint64_t bytes);

}  // namespace varnel_record
