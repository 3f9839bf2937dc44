#pragma once

#include "store/LMRData.h"

#include <memory>
#include <string>
#include <vector>

// A scan's items purged one at a time, more times than the store keeps purge runs of a group, with
// empty and repeated purges between; over each kind of item a sub-group holds.
namespace lmr::test {

// Adds an item under `key`, the key the store and the background results match it by.
using AddItem = void (*)(ScanSubGroupRecord&, const std::string& key);

inline void addSection(ScanSubGroupRecord& record, const std::string& key) {
  record.found[key] = 1;
}

inline void addLanguage(ScanSubGroupRecord& record, const std::string& key) {
  auto language = std::make_shared<Language>(key);
  language->size = 1;
  language->urls.push_back(URL::fileURL("/L/" + key + ".lproj", true));
  record.foundLangs.insert(language);
}

inline void addApplication(ScanSubGroupRecord& record, const std::string& key) {
  record.foundApps.insert(
      std::make_shared<Application>("/Applications/" + key + ".app", key, "", 1, Date{}, 0));
}

inline void addDuplicateSet(ScanSubGroupRecord& record, const std::string& key) {
  auto set = std::make_shared<ModelDuplicate>(key);
  set->size = 1;
  set->dups.push_back(
      std::make_shared<ModelFile>("/Users/alice/" + key, 1, Date{}, FileType::documents));
  record.foundDups.push_back(set);
}

inline void addBigFile(ScanSubGroupRecord& record, const std::string& key) {
  record.foundBigFiles.push_back(
      std::make_shared<ModelFile>("/big/" + key, 1, Date{}, FileType::documents));
}

// Stores a run of alice's `group` made at `created`, whose one sub-group holds an item of 1 byte
// for each key.
inline void storeItems(LMRData& data, ScanGroupName group, IPCShared::ScanSubGroupName subgroup,
                       AddItem add, double created, const std::vector<std::string>& keys,
                       bool purge) {
  ScanSubGroupRecord subgroupRecord;
  subgroupRecord.name = subgroup;
  subgroupRecord.userName = "alice";
  for (const std::string& key : keys) {
    add(subgroupRecord, key);
  }
  subgroupRecord.size = keys.size();
  ScanGroupRecord groupRecord;
  groupRecord.name = group;
  groupRecord.user = "alice";
  groupRecord.created = Date{created};
  groupRecord.size = subgroupRecord.size;
  groupRecord.subgroups = {std::move(subgroupRecord)};
  data.store(groupRecord, false, purge);
}

// The scan at 100 finds "fr", "de", "it", "es" and "nl"; the purges at 201 to 204 take "fr", "de",
// "it" and "es" one at a time; then ten rounds of an empty purge (at 300 + 2 x round) and a purge
// of `repeated` again (at 301 + 2 x round).
inline void storeScanThenPurgesOneAtATime(LMRData& data, ScanGroupName group,
                                          IPCShared::ScanSubGroupName subgroup, AddItem add,
                                          const std::string& repeated) {
  storeItems(data, group, subgroup, add, 100, {"fr", "de", "it", "es", "nl"}, false);
  static_assert(LMRData::keptPurgeRuns < 4);
  storeItems(data, group, subgroup, add, 201, {"fr"}, true);
  storeItems(data, group, subgroup, add, 202, {"de"}, true);
  storeItems(data, group, subgroup, add, 203, {"it"}, true);
  storeItems(data, group, subgroup, add, 204, {"es"}, true);
  for (int round = 0; round < 10; ++round) {
    storeItems(data, group, subgroup, add, 300 + 2 * round, {}, true);
    storeItems(data, group, subgroup, add, 301 + 2 * round, {repeated}, true);
  }
}

} // namespace lmr::test
