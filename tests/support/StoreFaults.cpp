/*
 * Wraps SQLite's default VFS in one that passes every file call through to it, except that opens,
 * reads, writes, truncates and syncs first check a process-wide fault setting and may return an
 * error code instead of reaching the disk. The constructor copies the default VFS, swaps in the
 * wrapping open and registers the copy as the new default. The destructor puts the saved VFS back.
 * Each open file is a FaultFile whose real file sits directly after it in the block SQLite
 * allocates, and every I/O method reaches that real file through real().
 */
#include "support/StoreFaults.h"

#include <atomic>
#include <cstring>

namespace lmr::test {

namespace {

using Fault = StoreFaults::Fault;

// Atomic so that set() can change the fault while SQLite calls on other threads read it.
std::atomic<Fault> currentFault{Fault::none};
// The VFS that was the default when the constructor ran. Opens are delegated to it, and the
// destructor makes it the default again.
sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs faultVfs{};

// Our file, with the real one right behind it in the same allocation.
struct FaultFile {
  // Must stay first: SQLite passes out a pointer to this member, which real() and xOpen cast back
  // to the whole FaultFile.
  sqlite3_file base;
  sqlite3_file* real;
};

// Only valid for files opened through xOpen, which sets the real pointer.
sqlite3_file* real(sqlite3_file* file) {
  return reinterpret_cast<FaultFile*>(file)->real;
}

// Gives the error code that a write-like call must return under the current fault, or SQLITE_OK
// (zero) to let the call through, so callers can test the result as a boolean. The cannotOpen
// fault only affects xOpen.
int writeFault() {
  switch (currentFault.load()) {
  case Fault::diskFull:
    return SQLITE_FULL;
  case Fault::readOnly:
    return SQLITE_READONLY;
  case Fault::ioError:
    return SQLITE_IOERR_WRITE;
  case Fault::none:
  case Fault::cannotOpen:
    return SQLITE_OK;
  }
  // Reached only for a value outside the listed enumerators.
  return SQLITE_OK;
}

int xClose(sqlite3_file* file) {
  const int result = real(file)->pMethods ? real(file)->pMethods->xClose(real(file)) : SQLITE_OK;
  return result;
}
int xRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  if (currentFault.load() == Fault::ioError) {
    return SQLITE_IOERR_READ;
  }
  return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
}
int xWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  if (const int fault = writeFault()) {
    return fault;
  }
  return real(file)->pMethods->xWrite(real(file), buffer, amount, offset);
}
int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
  if (const int fault = writeFault()) {
    // Under ioError a truncate reports the truncate-specific I/O code instead of the write one,
    // while SQLITE_FULL and SQLITE_READONLY pass unchanged.
    return fault == SQLITE_IOERR_WRITE ? SQLITE_IOERR_TRUNCATE : fault;
  }
  return real(file)->pMethods->xTruncate(real(file), size);
}
int xSync(sqlite3_file* file, int flags) {
  // Only ioError fails a sync; diskFull and readOnly let syncs through.
  if (currentFault.load() == Fault::ioError) {
    return SQLITE_IOERR_FSYNC;
  }
  return real(file)->pMethods->xSync(real(file), flags);
}
int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
  return real(file)->pMethods->xFileSize(real(file), size);
}
int xLock(sqlite3_file* file, int level) {
  return real(file)->pMethods->xLock(real(file), level);
}
int xUnlock(sqlite3_file* file, int level) {
  return real(file)->pMethods->xUnlock(real(file), level);
}
int xCheckReservedLock(sqlite3_file* file, int* out) {
  return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int xFileControl(sqlite3_file* file, int op, void* argument) {
  return real(file)->pMethods->xFileControl(real(file), op, argument);
}
int xSectorSize(sqlite3_file* file) {
  return real(file)->pMethods->xSectorSize(real(file));
}
int xDeviceCharacteristics(sqlite3_file* file) {
  return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
int xShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}
int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}
void xShmBarrier(sqlite3_file* file) {
  real(file)->pMethods->xShmBarrier(real(file));
}
int xShmUnmap(sqlite3_file* file, int deleteFlag) {
  return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
}
int xFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return real(file)->pMethods->xFetch(real(file), offset, amount, out);
}
int xUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
  return real(file)->pMethods->xUnfetch(real(file), offset, pointer);
}

// Version 3 makes SQLite also use the shared-memory and fetch entries below, each of which is a
// plain pass-through.
const sqlite3_io_methods faultMethods = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch,
};

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* ours = reinterpret_cast<FaultFile*>(file);
  // SQLite calls xClose only when pMethods is non-null, so clearing it first means a refused or
  // failed open is never closed.
  ours->base.pMethods = nullptr;
  if (currentFault.load() == Fault::cannotOpen) {
    return SQLITE_CANTOPEN;
  }
  // The real file occupies the bytes just after ours, which the szOsFile set in the constructor
  // reserves.
  ours->real = reinterpret_cast<sqlite3_file*>(ours + 1);
  const int result = realVfs->xOpen(realVfs, name, ours->real, flags, outFlags);
  if (result == SQLITE_OK) {
    ours->base.pMethods = &faultMethods;
  }
  return result;
}

} // namespace

StoreFaults::StoreFaults() {
  currentFault.store(Fault::none);
  realVfs = sqlite3_vfs_find(nullptr);
  faultVfs = *realVfs;
  faultVfs.zName = "lmr-test-faults";
  // Room for our header plus the real VFS's own file structure. For example, if the real VFS needs
  // 120 bytes, each open gets sizeof(FaultFile) + 120.
  faultVfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + realVfs->szOsFile;
  faultVfs.xOpen = xOpen;
  faultVfs.pNext = nullptr;
  // The second argument, 1, makes this VFS the default, so every later open that names no VFS goes
  // through it.
  sqlite3_vfs_register(&faultVfs, 1);
}

StoreFaults::~StoreFaults() {
  currentFault.store(Fault::none);
  // Unregistering the wrapper and registering the saved VFS as default restores the state the
  // constructor found.
  sqlite3_vfs_unregister(&faultVfs);
  sqlite3_vfs_register(realVfs, 1);
}

void StoreFaults::set(Fault fault) {
  currentFault.store(fault);
}

} // namespace lmr::test
