#pragma once

#include "platform/UniqueFd.h"

#include <string>
#include <string_view>

namespace lmr::platform {

// What a descent does after an entry.
enum class DescentStep {
  next,    // on to the next entry
  descend, // into the entry, a folder
  stop,    // end the descent
};

// One entry met by a descent; its views are valid only while it is visited.
struct DescentEntry {
  int folderFd;          // the open folder that holds it
  std::string_view path; // host path: the folder's, "/", the name
  const char* name;      // the last component, ended by NUL (the end of `path`)
  unsigned char type;    // as listed (d_type): DT_UNKNOWN when the file system does not tell
  unsigned depth;
};

class DescentVisitor {
public:
  virtual ~DescentVisitor() = default;
  virtual DescentStep entry(const DescentEntry& entry) = 0;
  // A folder just opened (`path` its host path): false leaves its contents out.
  virtual bool opened(int fd, std::string_view path) = 0;
  // A folder that could not be opened or listed (`error` is the errno).
  virtual void failed(std::string_view path, int error) = 0;
  // A folder the descent could not climb back to: the folder met on the way down is no longer
  // the parent of the one below, so the rest of `path` is left out.
  virtual void lostWay(std::string_view path) = 0;
};

// Visits everything below the open folder `folder` (`path` its host path, `depth` the depth of
// its entries), depth first with each folder before its contents, in the order the file system
// lists them, without a call per level and with a bounded number of descriptors: past
// kHeldDescentLevels, a folder is let go while the descent is below it, its identity and its place
// in its listing kept (never its entries), and the descent comes back up through "..", on only
// when that is the very folder it came down from, and lists it on from that place. Folders are
// opened relative to their parent, never through a link. `path` is used as the descent's own buffer
// and given back as it came. Returns false when the visitor stopped it. `wayBytes`, when given, is
// set to the most the descent held at once besides `path` to find its way back and go on.
bool descend(UniqueFd folder, std::string& path, unsigned depth, DescentVisitor& visitor,
             std::size_t* wayBytes = nullptr);

// The folders whose descriptors a descent keeps open, counted from its start; the one it reads
// comes on top.
inline constexpr std::size_t kHeldDescentLevels = 16;

} // namespace lmr::platform
