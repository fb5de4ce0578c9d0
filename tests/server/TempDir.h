// A folder of its own for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kelvane::server::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is passed by its
    // writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-server-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // Errors are ignored so the destructor cannot throw while a test unwinds.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copies are deleted so only one object ever removes the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // An empty name gives the folder itself.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string file = File(name);
    // Opened in binary mode so the bytes are written exactly as given, replacing any earlier
    // contents.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  // Reads the whole file as raw bytes; the empty braces form the end-of-stream iterator.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kelvane::server::testing
