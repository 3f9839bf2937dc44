/*
 * Creates a uniquely named test folder with mkdtemp and removes it recursively on destruction. The
 * helpers resolve paths relative to that folder, create missing parent folders and report failures
 * to GoogleTest as non-fatal.
 */
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace lmr::test {

namespace fs = std::filesystem;

TempDir::TempDir() : TempDir("/tmp") {}

TempDir::TempDir(std::string_view base) {
  std::string pattern = std::string(base) + "/lmr-test-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    // path_ stays empty, so the destructor removes nothing.
    return;
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, error);
  }
}

std::string TempDir::path(std::string_view relative) const {
  // Leading slashes are stripped so that "/a/b" and "a/b" both give path_ + "/a/b".
  while (!relative.empty() && relative.front() == '/') {
    relative.remove_prefix(1);
  }
  return path_ + "/" + std::string(relative);
}

void TempDir::makeDirectories(std::string_view relative) const {
  std::error_code error;
  fs::create_directories(path(relative), error);
  EXPECT_FALSE(error) << "cannot create " << path(relative) << ": " << error.message();
}

void TempDir::writeFile(std::string_view relative, std::string_view content) const {
  const fs::path file = path(relative);
  std::error_code error;
  // A failure here is not reported by itself; the stream then fails to open, and the check below
  // catches it.
  fs::create_directories(file.parent_path(), error);
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << content;
  EXPECT_TRUE(stream.good()) << "cannot write " << file;
}

void TempDir::makeSymlink(std::string_view target, std::string_view relative) const {
  const fs::path link = path(relative);
  std::error_code error;
  fs::create_directories(link.parent_path(), error);
  // The target is stored exactly as given, not resolved against the folder.
  fs::create_symlink(target, link, error);
  EXPECT_FALSE(error) << "cannot link " << link << ": " << error.message();
}

} // namespace lmr::test
