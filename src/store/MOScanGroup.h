#pragma once

#include "models/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lmr {

// The identity of a stored row within its entity; 0 for none.
using ObjectID = std::int64_t;

// The rows of one stored scan or purge run. They are plain values: a run is written once and
// never changed, so a row read back is a snapshot of the file (plus what the store has not saved
// yet). String and date attributes may hold no value; numbers read 0 when never set. To-many
// relationships are the member rows, in the order they were stored; the to-one counterparts are
// not carried.

struct MOScanSection {
  ObjectID objectID = 0;
  std::optional<std::string> name;
  std::int64_t size = 0;
};

struct MOApplicationsInstalled {
  ObjectID objectID = 0;
  std::optional<std::string> iconPath;
  std::optional<Date> lastOpen;
  std::optional<std::string> name;
  std::optional<std::string> path;
  std::int64_t size = 0;
  std::int64_t timesLaunched = 0;
};

struct MODupsDetails {
  ObjectID objectID = 0;
  std::optional<Date> lastopen;
  std::optional<std::string> path;
  std::int64_t size = 0;
};

struct MODuplicates {
  ObjectID objectID = 0;
  std::optional<std::string> name;
  std::int64_t size = 0;
  std::vector<MODupsDetails> dups;
};

struct MOFile {
  ObjectID objectID = 0;
  std::optional<std::string> fileName;
  std::int64_t fileSize = 0;
  std::optional<std::string> fileType;
  std::optional<Date> lastOpen;
  std::optional<std::string> path;
};

struct MOLanguageURL {
  ObjectID objectID = 0;
  std::optional<std::string> path;
};

struct MOLanguage {
  ObjectID objectID = 0;
  std::optional<std::string> fullName;
  std::optional<std::string> name;
  std::int64_t size = 0;
  std::vector<MOLanguageURL> urls;
};

struct MOScanSubGroup {
  ObjectID objectID = 0;
  std::optional<std::string> name;
  std::optional<std::string> path;
  std::int64_t size = 0;
  std::optional<std::string> userName;
  std::vector<MOApplicationsInstalled> appsInstalled;
  std::vector<MOFile> bigFiles;
  std::vector<MODuplicates> duplicates;
  std::vector<MOLanguage> languages;
  std::vector<MOScanSection> sections;
};

struct MOScanGroup {
  ObjectID objectID = 0;
  std::optional<Date> created;
  bool isPurge = false;
  std::optional<std::string> name;
  std::int64_t size = 0;
  std::optional<std::string> userName;
  std::vector<MOScanSubGroup> scanSubGroups;
};

// What the cleaning history reads of one purge run: its group, the bytes it cleaned and when.
struct PurgeRunSummary {
  std::optional<std::string> name;
  std::int64_t size = 0;
  std::optional<Date> created;
};

} // namespace lmr
