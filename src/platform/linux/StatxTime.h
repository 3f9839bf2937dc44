#pragma once

#include "platform/FileStatus.h"
#include "platform/linux/SafePath.h"

#include <sys/stat.h>

namespace lmr::platform {

// A statx time as seconds since 1970, with its fraction.
inline double secondsOf(const statx_timestamp& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// What a statx examination gave, as the seams describe it.
inline FileStatus statusOf(const struct statx& status) {
  FileStatus file;
  file.kind = itemKindOf(status.stx_mode);
  if (file.kind == ItemKind::regularFile) {
    file.size = status.stx_size;
  }
  if ((status.stx_mask & STATX_BTIME) != 0) {
    file.creationDate = secondsOf(status.stx_btime);
  }
  file.accessDate = secondsOf(status.stx_atime);
  file.statusChangeDate = secondsOf(status.stx_ctime);
  file.modificationDate = secondsOf(status.stx_mtime);
  return file;
}

} // namespace lmr::platform
