#pragma once
// Fresh directories under /tmp for one test, shared by the test programs of
// every layer (header only). A TempDir is removed with everything in it when
// it goes; a TempCurrentDir is also the current directory while it lives.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace adrfix::testkit {

class TempDir {
 public:
  // The directory is /tmp/adrfix-<name>-XXXXXX; path() is empty when it
  // could not be made.
  explicit TempDir(std::string_view name = "test") {
    std::string pattern = (std::filesystem::temp_directory_path() /
                           ("adrfix-" + std::string(name) + "-XXXXXX"))
                              .string();
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // Restore search and write rights a test may have taken away, so that
    // everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes `content` to the file `name` inside the directory.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string full = *this / name;
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }
  // Creates the directory `name` inside, parents included.
  std::string MakeDir(const std::string& name) const {
    const std::string full = *this / name;
    std::filesystem::create_directories(full);
    return full;
  }

 private:
  std::string path_;
};

// A TempDir made the current directory; the previous one comes back before
// the directory is removed.
class TempCurrentDir : public TempDir {
 public:
  explicit TempCurrentDir(std::string_view name = "test")
      : TempDir(name), previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path());
  }
  ~TempCurrentDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }

 private:
  std::filesystem::path previous_;
};

}  // namespace adrfix::testkit
