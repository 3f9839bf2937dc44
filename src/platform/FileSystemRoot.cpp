#include "platform/FileSystemRoot.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

namespace lmr::platform {

namespace {

// "/" and "" become "" so that resolve() can simply prepend; a relative root is taken from the
// working directory once, when it is set.
std::string normalisedRoot(std::string_view root) {
  std::string result;
  if (!root.empty() && root.front() != '/') {
    std::vector<char> buffer(4096);
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      result = buffer.data();
    }
    result.push_back('/');
  }
  result.append(root);
  while (!result.empty() && result.back() == '/') {
    result.pop_back();
  }
  return result;
}

// Every root ever set stays alive, so the reference prefix() hands out never dangles even when
// a test replaces the root while another thread still reads the old one.
struct RootStore {
  std::mutex mutex;
  std::deque<std::string> roots;
  std::atomic<const std::string*> current{nullptr};

  RootStore() {
    const char* variable = std::getenv("LMR_ROOT");
    set(variable == nullptr ? std::string_view() : std::string_view(variable));
  }

  void set(std::string_view root) {
    std::lock_guard lock(mutex);
    roots.push_back(normalisedRoot(root));
    current.store(&roots.back(), std::memory_order_release);
  }
};

RootStore& store() {
  static RootStore instance;
  return instance;
}

} // namespace

const std::string& FileSystemRoot::prefix() {
  return *store().current.load(std::memory_order_acquire);
}

std::string FileSystemRoot::resolve(std::string_view fixedPath) {
  const std::string& root = prefix();
  if (fixedPath.empty() || fixedPath == "/") {
    return root.empty() ? std::string("/") : root;
  }
  std::string result;
  result.reserve(root.size() + fixedPath.size() + 1);
  result = root;
  if (fixedPath.front() != '/') {
    result.push_back('/');
  }
  result.append(fixedPath);
  return result;
}

void FileSystemRoot::setForTesting(std::string_view root) {
  store().set(root);
}

} // namespace lmr::platform
