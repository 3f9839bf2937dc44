#pragma once

#include "store/ScanGroupRecord.h"
#include "store/StoredRow.h"

#include <optional>
#include <vector>

namespace SQLite {
class Statement;
}

namespace lmr::store {

class StoreContext;

// Inserts the rows of stored runs into the context's pending transaction; never saves. Each
// item function creates one row per input element and, when given a list, appends the new rows
// to it in input order (with their members); without one it builds no row values, which keeps
// a large run from being copied back to a caller that holds it already. A parent of none makes
// rows that belong to nothing. Throws std::exception on any failure.
class RunWriter {
public:
  explicit RunWriter(StoreContext& context) : context_(context) {}

  // The group row with its sub-group rows; the item rows are not carried.
  MOScanGroup scanGroup(const ScanGroupRecord& group, bool purge);
  // The sub-group row; its item rows are not carried.
  MOScanSubGroup scanSubGroup(const ScanSubGroupRecord& subGroup, std::optional<ObjectID> group);

  using Parent = std::optional<ObjectID>;
  void sections(const SectionMap& found, Parent subGroup, std::vector<MOScanSection>* rows);
  void applications(const SharedSet<Application>& apps, Parent subGroup,
                    std::vector<MOApplicationsInstalled>* rows);
  void duplicates(const std::vector<std::shared_ptr<ModelDuplicate>>& sets, Parent subGroup,
                  std::vector<MODuplicates>* rows);
  void duplicateDetails(const std::vector<std::shared_ptr<ModelFile>>& files, Parent duplicates,
                        std::vector<MODupsDetails>* rows);
  void bigFiles(const std::vector<std::shared_ptr<ModelFile>>& files, Parent subGroup,
                std::vector<MOFile>* rows);
  void languages(const SharedSet<Language>& languages, Parent subGroup,
                 std::vector<MOLanguage>* rows);
  void languageURLs(const std::vector<URL>& urls, Parent language,
                    std::vector<MOLanguageURL>* rows);
  // A background-scan row created now, holding the groups of these identities in this order.
  ObjectID backgroundScanResults(const std::vector<ObjectID>& groups);

private:
  SQLite::Statement& statement(SQLite::Statement*& slot, const char* sql);
  void execute(SQLite::Statement& statement);
  ObjectID insert(SQLite::Statement& statement);

  StoreContext& context_;
  // The insert statements, looked up in the cache once and kept for the hot loops.
  SQLite::Statement* insertGroup_ = nullptr;
  SQLite::Statement* insertSubGroup_ = nullptr;
  SQLite::Statement* insertSection_ = nullptr;
  SQLite::Statement* insertApplication_ = nullptr;
  SQLite::Statement* insertDuplicates_ = nullptr;
  SQLite::Statement* insertDetails_ = nullptr;
  SQLite::Statement* insertFile_ = nullptr;
  SQLite::Statement* insertLanguage_ = nullptr;
  SQLite::Statement* insertLanguageURL_ = nullptr;
  SQLite::Statement* insertBackgroundScan_ = nullptr;
  SQLite::Statement* joinBackgroundScan_ = nullptr;
};

} // namespace lmr::store
