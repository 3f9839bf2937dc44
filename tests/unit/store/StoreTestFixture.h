#pragma once

#include "store/LMRData.h"
#include "store/StoreFailures.h"
#include "store/StoreFatal.h"
#include "support/SandboxTest.h"

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lmr::test {

// What the store's fatal end throws in these tests instead of ending the process. It is no
// std::exception, so that nothing in the store can mistake it for a failure of its own.
struct StoreFatalEnd {
  std::string message;
};

class ScopedFatalHandler {
public:
  ScopedFatalHandler()
      : previous_(store::setFatalHandler(
            [](const std::string& message) { throw StoreFatalEnd{message}; })) {}
  ~ScopedFatalHandler() { store::setFatalHandler(std::move(previous_)); }
  ScopedFatalHandler(const ScopedFatalHandler&) = delete;
  ScopedFatalHandler& operator=(const ScopedFatalHandler&) = delete;

private:
  store::FatalHandler previous_;
};

// The message of the fatal end `action` comes to, or "" when it ends normally.
template <class Action> std::string fatalMessageOf(Action&& action) {
  try {
    action();
  } catch (const StoreFatalEnd& end) {
    return end.message;
  }
  return "";
}

// The message of the store failure `action` meets, or "" when it succeeds.
template <class Action> std::string failureMessageOf(Action&& action) {
  try {
    action();
  } catch (const store::StoreFailure& failure) {
    return failure.what();
  }
  return "";
}

// The rows of one entity type among untyped rows.
template <class Row> std::vector<Row> rowsOf(const std::vector<StoredRow>& rows) {
  std::vector<Row> typed;
  for (const StoredRow& row : rows) {
    if (const Row* each = std::get_if<Row>(&row)) {
      typed.push_back(*each);
    }
  }
  return typed;
}

// A store in memory, its fatal end observable.
class MemoryStoreTest : public testing::Test {
protected:
  ScopedFatalHandler fatal_;
  std::unique_ptr<LMRData> store_ = LMRData::inMemory();
};

// Stores in a sandbox root (see SandboxTest): the local Application Support folder lies in it,
// and the log file of a capture beside the store.
class StoreFileTest : public SandboxTest {
protected:
  std::string folderPath() const {
    return root_.path("Library/Application Support/com.northwick.lmr");
  }
  std::string storePath() const { return folderPath() + "/LMR.sqlite"; }

  // The sandbox, by the name these tests know it by.
  const SandboxRoot& root_ = sandbox_;
  ScopedFatalHandler fatal_;
};

} // namespace lmr::test
