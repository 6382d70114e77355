#pragma once
// A temporary folder or file of a test's own (recordings, a sound server's socket, a shell's
// redirection), removed with everything in it when the test ends.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace tessavox {

// A new folder under the temporary directory, named after `prefix`.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const char* prefix = "tessavox_test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  // The folder; empty when none could be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;  // the folder
};

// A new empty file under /tmp, for a shell's redirection.
class ScratchFile {
 public:
  ScratchFile() {
    const int fd = ::mkstemp(path_);
    if (fd >= 0) ::close(fd);
  }
  ~ScratchFile() { ::unlink(path_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  // The file's path.
  std::string path() const { return path_; }
  // What the file holds now.
  std::string text() const {
    std::ifstream file(path_);
    std::stringstream read;
    read << file.rdbuf();
    return read.str();
  }

 private:
  char path_[32] = "/tmp/tessavox-test-XXXXXX";  // mkstemp's pattern, then the name
};

}  // namespace tessavox
