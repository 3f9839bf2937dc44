#pragma once

#include <string>

namespace lmr::test {

// The tables of a current-layout library database ("database/photos.db") that its repair
// edits, empty and without triggers; each test adds its rows and triggers.
inline const std::string currentLayoutTables = R"sql(
  CREATE TABLE RKMaster (modelId INTEGER PRIMARY KEY, imagePath TEXT);
  CREATE TABLE RKMaster_dataNote (attachedToId INTEGER);
  CREATE TABLE RKImageProxyState (modelId INTEGER);
  CREATE TABLE RKSceneInVersion (versionId INTEGER);
  CREATE TABLE RKSceneInVersion_versionId_RidIndex (value INTEGER);
  CREATE TABLE RKVersion (modelId INTEGER PRIMARY KEY, masterId INTEGER, momentUuid TEXT);
  CREATE TABLE RKVersion_dataNote (attachedToId INTEGER);
  CREATE TABLE RKVersion_dateNote (attachedToId INTEGER);
  CREATE TABLE RKVersion_integerNote (attachedToId INTEGER);
  CREATE TABLE RKVersion_stringAtomNote (attachedToId INTEGER);
  CREATE TABLE RKVersion_stringNote (attachedToId INTEGER);
  CREATE TABLE RKMoment (uuid TEXT);
)sql";

} // namespace lmr::test
