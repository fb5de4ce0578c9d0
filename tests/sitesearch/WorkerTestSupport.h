// What the power-search worker tests share: running a worker against the
// fixture site and reading the "E1" log beside the test program.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvane::testing_support {

// Keywords no other test run uses, so that log lines can be told apart.
inline std::string UniqueKeywords(const std::string& stem) {
  static int counter = 0;
  return stem + std::to_string(::getpid()) + "x" + std::to_string(++counter);
}

// The lines of every "E1" log file beside the test program that contain `token`.
inline std::vector<std::string> E1LinesContaining(const std::string& token) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  const fs::path log = fs::read_symlink("/proc/self/exe").parent_path() / "Log";
  std::error_code error;
  for (fs::recursive_directory_iterator it(log, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().rfind("E1_", 0) != 0) {
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find("\r\n", start);
      const std::string line = text.substr(start, end - start);
      if (line.find(token) != std::string::npos) {
        lines.push_back(line);
      }
      if (end == std::string::npos) {
        break;
      }
      start = end + 2;
    }
  }
  return lines;
}

}  // namespace kelvane::testing_support
