#pragma once

#include "models/LMRPreferences.h"
#include "store/EntityNames.h"
#include "store/Predicate.h"
#include "store/RowReader.h"
#include "store/RunWriter.h"
#include "store/ScanGroupRecord.h"
#include "store/StoreContext.h"
#include "store/StoreValue.h"
#include "store/StoredRow.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmr {

// The daemon's one gateway to its store: every scan and purge run with its sub-groups and items,
// the cleaning history, the preferences and the reported events, in one SQLite file.
//
// The context. All operations work in one context, the connection with its pending changes:
// the first change after a save opens a transaction that stays open, so fetches see rows
// inserted and miss rows deleted since the last save, and a save commits the lot, whoever made
// it. Operations that write end with a save; getCleanHistory() and deleteAll() leave their
// change pending. Changes never saved are lost with the store object or the process, as with a
// crash. Each top-level store call is all or nothing: a run is written and committed in one
// transaction, so a failure or a crash in the middle leaves no part of it.
//
// Rows come back as plain values with the members of their to-many relationships, except the
// cleaning-history row, a live handle (see MOCleanHistory): change it, then update().
//
// A failure fails the call (store/StoreFailures.h): its changes, and every change not yet saved,
// are rolled back, "Store failure: " and the message are logged, and store::StoreFailure is
// thrown with "Error create application support directory: ", "Error migration store: ",
// "Can't context save " or "Can't read entity <name>: "; the next call uses the file again. An
// entity name the program does not know is fatal (store/StoreFatal.h). A file at the store's
// path that is not an SQLite database, or a corrupt one, is moved aside and replaced by a new
// store instead (store/StoreFile.h).
//
// Not thread-safe: made once, then used on one serial queue only.
class LMRData {
public:
  static constexpr EntityNames entityNames{};
  static constexpr std::string_view storeName = "LMR.sqlite";
  static constexpr std::string_view storeFolderName = "com.northwick.lmr/";
  // The values of the sort direction of read().
  static constexpr bool desc = false;
  static constexpr bool asc = true;
  // What the store keeps, so that no client can grow it without end: the newest scan runs and
  // the newest purge runs of each group and user (older ones go, with their items, when a new
  // one is stored; what a pruned purge run had cleaned stays counted in its group's sum, which
  // the totals and the cleaning history add), and the newest reported events. A purge run made
  // after the newest scan of its group and user stays as long as it names an item no other
  // such run names: the background results take it out of that scan. A purge names only what
  // the scan found, so those runs are bounded by the scan, however often a client purges.
  static constexpr int keptScanRuns = 3;
  static constexpr int keptPurgeRuns = 3;
  static constexpr int keptEvents = 10'000;
  // The runs made for users who are neither trusted nor at the console (ScanGroupRecord::
  // untrusted), of all such users together, take at most this many bytes of the store's pages:
  // a new one makes the oldest go until they fit, and one larger than all of it is not stored.
  // A real home's duplicates (50,000 files of usual path lengths) take some 9 MiB.
  static constexpr std::int64_t keptUntrustedBytes = 16 << 20;

  // Opens the store in the first local Application Support folder of the search paths, in
  // "com.northwick.lmr/LMR.sqlite", creating or migrating it.
  LMRData();
  // A new, empty store that lives in memory.
  static std::unique_ptr<LMRData> inMemory();
  LMRData(const LMRData&) = delete;
  LMRData& operator=(const LMRData&) = delete;
  // Discards the changes not saved.
  ~LMRData();

  // The store file; none for a store in memory.
  const std::optional<URL>& storeURL() const { return storeURL_; }

  // Stores one group of a scan run (or of a purge run, which is marked isPurge) with its
  // sub-groups and their items; with `background` also a background-scan row holding it. A scan
  // run makes the scan runs of its group and user beyond the newest keptScanRuns go, and with
  // them the background-scan rows left empty; a purge run the purge runs beyond the newest
  // keptPurgeRuns that the background results no longer need (see keptPurgeRuns), whose sizes
  // are added to their group's pruned sum. A run made for an untrusted user also makes the
  // oldest such runs of every user go, each with a log line, until they all fit within
  // keptUntrustedBytes; one that does not fit alone fails the call; a large one empties the
  // write-ahead log once stored, as does any run, whoever's, that leaves it past its 4 MiB. The
  // row returned holds the group and its sub-group rows but not their item rows, which the
  // caller has already: a run of a hundred thousand files is not copied back. Fetch the run
  // to have them.
  MOScanGroup store(const ScanGroupRecord& scanGroup, bool background = false, bool purge = false);
  // One background-scan row, created now, holding these stored groups.
  void store(const std::vector<MOScanGroup>& backgroundScanGroups);
  // A sub-group row on its own, with the items its name calls for: languages for the two
  // localisation sub-groups, applications, duplicate sets, and the section map for every
  // other one (the big-files sub-group also with its files). As above, the row returned does
  // not carry the item rows.
  MOScanSubGroup store(const ScanSubGroupRecord& scanSubGroup);
  // The item operations give their new rows, with their members, in input order.
  std::vector<MOScanSection> store(const SectionMap& scanSection);
  std::vector<MOApplicationsInstalled> store(const SharedSet<Application>& appsInstalled);
  std::vector<MODuplicates> store(const std::vector<std::shared_ptr<ModelDuplicate>>& dupsFound);
  std::vector<MODupsDetails> store(const std::vector<std::shared_ptr<ModelFile>>& dupsDetails);
  std::vector<MOLanguage> store(const SharedSet<Language>& languages);
  std::vector<MOLanguageURL> store(const std::vector<URL>& languageURLS);

  // Inserts one row of the entity from attribute values and saves. Every key must be an
  // attribute of the entity, with a value of its type.
  void write(std::string_view entityName, const std::map<std::string, StoreValue>& entityData);
  // Every row of the entity, in the order of insertion.
  std::vector<StoredRow> read(std::string_view entityName);
  // Rows sorted by the attribute `sortBy` (ascending when `sortDirection` is asc), at most
  // `fetchLimit` of them when it is above 0, those matching the predicate when there is one.
  std::vector<StoredRow> read(std::string_view entityName, std::string_view sortBy,
                              bool sortDirection, int fetchLimit,
                              const std::optional<Predicate>& predicate);
  // Deletes every row of the entity, with the rows of its relationships; not saved.
  void deleteAll(std::string_view entityName);
  // Saves the changes made to rows handed out (the cleaning-history row).
  void update();

  // Stores a reported event; each text is cut to 1 KiB. Events beyond the newest keptEvents go.
  void addEvent(Date created, std::string_view action, std::string_view category,
                std::string_view name, std::string_view value = "");
  // The newest scan run of the group (of any group for ""), or none.
  std::optional<MOScanGroup> loadLastScanGroup(std::string_view name = "");
  // The newest scan run of the group made for that user, or none: a purge works only on the
  // scan of the user it purges for.
  std::optional<MOScanGroup> loadLastScanGroup(std::string_view name, std::string_view userName);
  // Never a date: every start of the daemon begins its background scan afresh.
  std::optional<Date> lastBackgroundScanDate() const { return std::nullopt; }
  // Every kept purge run, oldest first: its name, size and date only.
  std::vector<PurgeRunSummary> purgeHistory();
  // What the pruned purge runs had cleaned, per group name (the bytes of runs without a name
  // count nowhere); held at the largest 64-bit value rather than wrapping.
  std::map<std::string, std::int64_t> prunedPurgeBytes();
  // The cleaning-history row, made (not saved) on first demand.
  std::shared_ptr<MOCleanHistory> getCleanHistory();
  // The stored preferences, the minimum big-file size raised to its default; none without.
  std::optional<LMRPreferences> getPreferences();
  // Rewrites the one preferences row (inserting it the first time) and saves; none deletes
  // every preferences row, not saved.
  void store(const std::optional<LMRPreferences>& preferences);
  // The bytes every purge run of the group has cleaned, the pruned ones included.
  std::uint64_t calcTotalCleaned(std::string_view name);

  // Predicates of the runs, for read(): scan or purge runs, of one group, of one user, made
  // after a time.
  static Predicate scanRuns();
  static Predicate purgeRuns();
  static Predicate ofGroup(std::string_view name);
  static Predicate ofUser(std::string_view userName);
  static Predicate createdAfter(Date date);

private:
  explicit LMRData(const URL& storeURL);
  LMRData(std::unique_ptr<SQLite::Database> database, std::optional<URL> storeURL);

  // Creates the rows `write` makes in one operation, saves and gives them.
  template <class Row, class Write>
  std::vector<Row> storeItems(std::string_view entityName, Write write);

  std::optional<MOScanGroup> lastScanGroup(const Predicate& predicate);
  // Inside an operation: removes the scan runs of the group and user beyond the newest
  // keptScanRuns, and the background-scan rows that no longer hold a group.
  void pruneScanRuns(const MOScanGroup& newest);
  // Inside an operation: removes the purge runs of the group and user beyond the newest
  // keptPurgeRuns that the background results no longer need, adding their sizes to the
  // group's pruned sum: those made before the newest scan of the group and user (or with no
  // scan), and those made after it whose every item another run made after it names too.
  void prunePurgeRuns(const MOScanGroup& newest);
  // Whether every item of the purge run is named, in a sub-group of the same name, by another
  // purge run of its group and user made after `after`.
  bool namedByOtherPurges(ObjectID run, const MOScanGroup& group, Date after);
  // Inside an operation: adds what pruned purge runs of the group had cleaned to its sum.
  void addPrunedBytes(const std::optional<std::string>& groupName, std::int64_t bytes);
  // The bytes of the pages the store uses, pending changes included.
  std::int64_t bytesInUse();
  // Inside an operation: records the untrusted run `newest`, which took `bytes`, and makes the
  // oldest such runs go until all fit within keptUntrustedBytes.
  void keepUntrustedRunsWithin(const MOScanGroup& newest, std::int64_t bytes);
  // Inside an operation: removes the background-scan rows that no longer hold a group.
  void removeEmptiedBackgroundRows();
  std::vector<StoredRow> fetch(std::string_view entityName, const store::FetchRequest& request);

  std::optional<URL> storeURL_;
  store::StoreContext context_;
  store::RunWriter writer_{context_};
  store::RowReader reader_{context_};
};

} // namespace lmr
