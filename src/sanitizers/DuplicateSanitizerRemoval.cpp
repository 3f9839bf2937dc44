#include "foundation/FirstFewLogged.h"
#include "foundation/QLog.h"
#include "models/Removal.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/Unicode.h"
#include "sanitizers/DuplicateSanitizer.h"
#include "sanitizers/DuplicateSanitizerPhotos.h"
#include "sanitizers/FileRemoval.h"
#include "sanitizers/UserAgentManger.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <unordered_map>

namespace lmr {

namespace {

// The member of `set` at `url`'s path, as the search recorded it: that is the file to remove,
// even when the key spells its name in another Unicode form.
std::shared_ptr<ModelFile> memberAt(const ModelDuplicate& set, const URL& url) {
  for (const auto& member : set.dups) {
    if (unicode::canonicallyEqual(member->fileURL.path(), url.path())) {
      return member;
    }
  }
  return nullptr;
}

// Whether a copy about to be removed is still a duplicate: its content, read by the removal
// through the very file it removes, must equal that of another copy of its set as that copy is
// now. A stored scan may be old, and a copy rewritten since is no duplicate any more. Once a set's
// copies are found to share a content, the purge's later copies of that set are held to it, so
// that the last of the copies a client chose still goes when those it matched went before it.
// A copy is read only while it has the size the search found, and no further: one grown since
// is no duplicate either, and the purge's cancellation stops the reads.
class CopiesStillEqual {
public:
  CopiesStillEqual(std::optional<platform::FileReader> reader, WorkItemPointer workItem)
      : reader_(std::move(reader)),
        isCancelled_([workItem = std::move(workItem)] { return isCancelled(workItem); }) {}

  platform::FoundContentCheck of(const std::shared_ptr<ModelDuplicate>& set,
                                 const ModelFile& member) {
    return {member.fileSize, isCancelled_,
            [this, set, path = member.fileURL.path()](const std::string& digest) {
              return matches(*set, path, digest);
            }};
  }

private:
  std::error_code matches(const ModelDuplicate& set, const std::string& member,
                          const std::string& digest) {
    if (const auto shared = shared_.find(&set); shared != shared_.end()) {
      return shared->second == digest ? std::error_code() : refused();
    }
    const platform::Digest& digests = *platform::Platform::current().digest;
    for (const auto& other : set.dups) {
      if (unicode::canonicallyEqual(other->fileURL.path(), member)) {
        continue;
      }
      const auto content =
          digests.sha256(other->fileURL, {other->foundAs, reader_, other->fileSize}, isCancelled_);
      if (!content && content.error() == platform::DigestError::cancelled) {
        return std::make_error_code(std::errc::operation_canceled);
      }
      if (!content) {
        logUnreadContent(other->fileURL, content.error());
      } else if (*content == digest) {
        shared_.emplace(&set, digest);
        return {};
      }
    }
    return refused();
  }

  static std::error_code refused() {
    return make_error_code(platform::FileSystemErrc::contentRefused);
  }

  std::optional<platform::FileReader> reader_;
  platform::Digest::CancellationCheck isCancelled_;
  std::unordered_map<const ModelDuplicate*, std::string> shared_;
};

// A key of the purge and the member of the duplicates found that it names.
struct Chosen {
  std::string key;
  URL url;
  std::shared_ptr<ModelDuplicate> set;
  std::shared_ptr<ModelFile> member;
};

bool isTracksOrMovies(const std::shared_ptr<ModelDuplicate>& set) {
  const FileType type = set->duplicateType();
  return type == FileType::tracks || type == FileType::movies;
}

} // namespace

PurgeResult DuplicateSanitizer::purge(const SizeDictionary& what, const Found& found,
                                      const WorkItemPointer& dispatchWorkItem) {
  QLog("Duplicates to purge: " + describe(what));
  if (!preferences) {
    return {};
  }
  const Removal removal = removalFor(preferences->shouldMoveDeletedToTrash);
  const auto isCancelledNow = [&dispatchWorkItem] { return isCancelled(dispatchWorkItem); };
  std::uint64_t freed = 0;
  SharedSet<ModelDuplicate> hitSets;
  std::vector<std::string> photosPaths;
  std::vector<PhotosLibraryOutcome> libraryOutcomes;
  if (const auto* sets = std::get_if<DuplicateList>(&found); sets == nullptr) {
    QLog("Found was not recognized as [ ModelDuplicate ] ?");
  } else {
    QLog("existing duplicates: " + std::to_string(sets->size()));
    const ModelDuplicate::SetsByMember setsByMember = ModelDuplicate::byMember(*sets);
    // A purge may name many keys: those left alone are logged one by one for the first few.
    FirstFewLogged leftAlone;
    CopiesStillEqual stillEqual(readFor, dispatchWorkItem);
    // Removes one chosen member; gives whether it went.
    const auto removeMember = [&](const Chosen& chosen) {
      QLog("--> remove duplicate " + chosen.url.absoluteString());
      const std::expected<std::uint64_t, std::string> removed = removeFoundFile(
          chosen.member->fileURL, removal, readFor, stillEqual.of(chosen.set, *chosen.member));
      if (!removed) {
        QLog("Can't remove %@: %@", chosen.key, removed.error());
        return false;
      }
      freed += *removed;
      if (chosen.set->duplicateType() == FileType::photos) {
        photosPaths.push_back(chosen.member->fileURL.path());
      }
      hitSets.insert(chosen.set);
      QLog("--> removed duplicate " + chosen.url.absoluteString() + " with " +
           std::to_string(*removed));
      return true;
    };
    // The photos of each Photos library, in the order their libraries first came: each library
    // is repaired around the removal of its own, one library at a time.
    std::vector<std::pair<std::string, std::vector<Chosen>>> libraryPhotos;
    for (const auto& [key, bytes] : what) {
      const std::optional<URL> url = purgeKeyURL(key);
      if (!url) {
        if (leftAlone.next()) {
          QLog("Not a file URL, left alone: %@", quotedLoggedText(key));
        }
        continue;
      }
      // Only what the search found may go: any other key could name any file of the host.
      const std::shared_ptr<ModelDuplicate> set = ModelDuplicate::find(setsByMember, *url);
      const std::shared_ptr<ModelFile> member = set ? memberAt(*set, *url) : nullptr;
      if (!member) {
        if (leftAlone.next()) {
          QLog("Not a member of the duplicates found, left alone: %@", url->path());
        }
        continue;
      }
      Chosen chosen{key, *url, set, member};
      if (set->duplicateType() == FileType::photos) {
        if (const auto library = photosLibraryRoot(member->fileURL.path())) {
          const auto group = std::find_if(libraryPhotos.begin(), libraryPhotos.end(),
                                          [&](const auto& each) { return each.first == *library; });
          (group == libraryPhotos.end()
               ? libraryPhotos.emplace_back(*library, std::vector<Chosen>{})
               : *group)
              .second.push_back(std::move(chosen));
          continue;
        }
      }
      removeMember(chosen);
    }
    if (leftAlone.unlogged() > 0) {
      QLog("%@ more keys not of the duplicates found, left alone", leftAlone.unlogged());
    }
    for (const auto& [library, chosen] : libraryPhotos) {
      std::vector<std::string> planned;
      for (const Chosen& photo : chosen) {
        planned.push_back(photo.member->fileURL.path());
      }
      PhotosLibraryRepair repair(library, std::move(planned), requireAdditionActionOnCleaningStart,
                                 requireAdditionActionOnCleaningFinish, purgeFor, purgeTrusted);
      if (const auto kept = repair.prepare(isCancelledNow)) {
        for (const Chosen& photo : chosen) {
          QLog("Can't remove %@: %@", photo.key, *kept);
        }
        continue;
      }
      std::vector<std::string> removedHere;
      for (const Chosen& photo : chosen) {
        if (removeMember(photo)) {
          removedHere.push_back(photo.member->fileURL.path());
        }
      }
      libraryOutcomes.push_back({library, repair.finish(removedHere, isCancelledNow)});
    }
  }
  removeAdditionalInfoForPhotosIfNeeded(photosPaths, libraryOutcomes);
  if (std::any_of(hitSets.begin(), hitSets.end(), isTracksOrMovies)) {
    QLog("--> updating iTunesLibrary");
    UserAgentManger::shared().updateITunesLibraryAfterPurge(
        readFor ? std::optional<uid_t>(readFor->uid) : std::nullopt);
  }
  QLog("--> returning duplicated results");
  PurgeResult result{freed, {}};
  for (const auto& set : hitSets) {
    result.purged.emplace_back(set);
  }
  return result;
}

} // namespace lmr
