#pragma once

#include <sqlite3.h>

namespace lmr::test {

// Makes the store's file operations fail as a full disk, a read-only file or a failing disk
// would, without touching any real disk: while one lives, every SQLite file opened in the
// process goes through a VFS that passes each call to the default one until a fault is set.
// Files opened before it are not affected. One at a time.
class StoreFaults {
public:
  enum class Fault {
    none,
    // Writes fail with SQLITE_FULL.
    diskFull,
    // Writes fail with SQLITE_READONLY.
    readOnly,
    // Writes, syncs and reads fail with SQLITE_IOERR.
    ioError,
    // Opening a file fails with SQLITE_CANTOPEN.
    cannotOpen,
  };

  StoreFaults();
  ~StoreFaults();
  StoreFaults(const StoreFaults&) = delete;
  StoreFaults& operator=(const StoreFaults&) = delete;

  void set(Fault fault);
};

} // namespace lmr::test
