#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace lmr::test {

// A child process of the test that uses a file until it is killed: it opens `file` (or, for a
// folder with `asWorkingFolder`, works in it), then runs as `uid` when given (real, effective
// and saved uid and gid) and waits. The guard kills and collects whatever is left of it.
class HoldingChild {
public:
  enum class Use { openFile, asWorkingFolder };

  explicit HoldingChild(const std::string& file, Use use = Use::openFile,
                        std::optional<uid_t> uid = std::nullopt);
  ~HoldingChild();
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // Whether the child uses the file and runs as the uid asked.
  bool ready() const { return ready_; }
  // Ends the child with SIGTERM, unless a signal already ended or is ending it, and gives the
  // signal that ended it (0 when it could not be collected): SIGKILL sent before wins, whether
  // or not the child was gone yet.
  int end();

private:
  pid_t pid_ = -1;
  bool ready_ = false;
  bool collected_ = false;
};

} // namespace lmr::test
