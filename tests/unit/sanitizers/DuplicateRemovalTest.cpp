/*
 * Tests the duplicate purge in a sandbox. The fixture builds one documents set whose two copies
 * hold the same twelve bytes, and the helper hands the cleaner a dictionary of chosen keys
 * together with that set as what was found. Each case then checks the bytes freed, the sets
 * reported as purged, which files remain or reached var/root/.Trash, and the log lines. Cases that
 * rebuild set_ change what the next purge may touch. The fakes fileSystem_ and digest_ from the
 * fixture let a case fail calls, count digest reads, or run a hook before a call or a read, for
 * instance to cancel a work item partway through.
 */
#include "DuplicateFixture.h"
#include "dispatch/WorkItem.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace lmr::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// kFirst and kCopy are the two members of set_; kSecret is a file outside every set, used to show
// that a key naming a real but unfound file is refused.
constexpr const char* kFirst = "Users/alice/Documents/report.txt";
constexpr const char* kCopy = "Users/alice/Desktop/report copy.txt";
constexpr const char* kSecret = "Users/alice/secret.txt";

// One cleaner for alice's home serves every purge in a test, so a preference set by one purge
// stays in place for the next.
class DuplicateRemovalTest : public DuplicateTest {
protected:
  DuplicateRemovalTest() {
    // "twelve bytes" is 12 characters long, so removing one member frees 12 and removing both
    // frees 24; later cases rely on these numbers.
    set_ = makeSet("report.txt", FileType::documents, {kFirst, kCopy}, "twelve bytes");
    sandbox_.writeFile(kSecret, "not a duplicate");
  }

  // Writes the Trash preference onto the shared cleaner before each call and always passes set_ as
  // the only found set. A null item leaves the purge nothing to cancel.
  PurgeResult purge(const SizeDictionary& what, bool toTrash = true,
                    const WorkItemPointer& item = nullptr) {
    cleaner_->preferences->shouldMoveDeletedToTrash = toTrash;
    return cleaner_->purge(what, Found{DuplicateList{set_}}, item);
  }

  // Each purged entry is read as the ModelDuplicate alternative of its variant, giving one name
  // per set hit rather than per member removed.
  static std::vector<std::string> purgedNames(const PurgeResult& result) {
    std::vector<std::string> names;
    for (const auto& item : result.purged) {
      names.push_back(std::get<std::shared_ptr<ModelDuplicate>>(item)->name);
    }
    return names;
  }

  std::unique_ptr<DuplicateSanitizer> cleaner_ = cleaner("Users/alice");
  std::shared_ptr<ModelDuplicate> set_;
};

TEST_F(DuplicateRemovalTest, MovesTheChosenMemberToItsOwnersTrash) {
  const auto log = captureLog();
  const auto result = purge(keys({key(kCopy)}));

  EXPECT_EQ(result.freed, 12u);
  EXPECT_THAT(purgedNames(result), ElementsAre("report.txt"));
  EXPECT_FALSE(sandbox_.exists(kCopy));
  EXPECT_TRUE(sandbox_.exists("var/root/.Trash/report copy.txt"));
  EXPECT_TRUE(sandbox_.exists(kFirst));
  // No removals were recorded, which shows the copy was moved to the Trash and not deleted.
  EXPECT_THAT(fileSystem_->removals(), IsEmpty());
  EXPECT_TRUE(log->contains("--> remove duplicate " + key(kCopy)));
  EXPECT_TRUE(log->contains("--> removed duplicate " + key(kCopy) + " with 12"));
  EXPECT_TRUE(log->contains("existing duplicates: 1"));
}

TEST_F(DuplicateRemovalTest, DeletesTheChosenMembersForGoodWhenTheTrashIsNotWanted) {
  // Both members go for good: 12 + 12 = 24 bytes.
  const auto result = purge(keys({key(kCopy), key(kFirst)}), false);

  EXPECT_EQ(result.freed, 24u);
  // Two members of one set: the set is hit once.
  EXPECT_THAT(purgedNames(result), ElementsAre("report.txt"));
  EXPECT_FALSE(sandbox_.exists(kCopy));
  EXPECT_FALSE(sandbox_.exists(kFirst));
  EXPECT_FALSE(sandbox_.exists("var/root/.Trash/report copy.txt"));
  EXPECT_THAT(fileSystem_->movesToTrash(), IsEmpty());
}

TEST_F(DuplicateRemovalTest, AKeyThatIsNoMemberOfTheFoundSetsIsLeftAlone) {
  for (const bool toTrash : {true, false}) {
    SCOPED_TRACE(toTrash ? "to the Trash" : "for good");
    // set_ is rebuilt on each pass because the previous pass removed kCopy.
    set_ = makeSet("report.txt", FileType::documents, {kFirst, kCopy}, "twelve bytes");
    // Of these five keys only key(kCopy) names a member. kSecret is not in the set whether given
    // as a key or as a plain path, the URL lies outside the sandbox, and the "./" spelling of
    // kFirst matches no member, so only 12 bytes are freed and kFirst stays.
    const auto result = purge(keys({key(kSecret), path(kSecret), "file:///etc/passwd",
                                    key("Users/alice/Documents/./report.txt"), key(kCopy)}),
                              toTrash);
    EXPECT_EQ(result.freed, 12u);
    EXPECT_TRUE(sandbox_.exists(kSecret));
    EXPECT_TRUE(sandbox_.exists(kFirst));
    EXPECT_FALSE(sandbox_.exists(kCopy));
  }
  EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));
}

TEST_F(DuplicateRemovalTest, RefusedAndUnreadableKeysAreLogged) {
  const auto log = captureLog();
  // One refused key and one unreadable one: neither frees anything or marks a set.
  const auto result = purge(keys({key(kSecret), "not a URL"}));
  EXPECT_EQ(result.freed, 0u);
  EXPECT_THAT(result.purged, IsEmpty());
  EXPECT_TRUE(log->contains("Not a member of the duplicates found, left alone: " + path(kSecret)));
  EXPECT_TRUE(log->contains("Not a file URL, left alone: \"not a URL\""));
}

// A purge may name many keys the search never found: they cost the log a few lines, not one each.
TEST_F(DuplicateRemovalTest, ManyRefusedKeysCostTheLogAFewLines) {
  const auto log = captureLog();
  std::vector<std::string> many;
  // 20 keys alternating by index, so 10 are files never found and 10 are not URLs.
  for (int index = 0; index < 20; ++index) {
    many.push_back(index % 2 == 0 ? key("Users/alice/never-found-" + std::to_string(index))
                                  : "not a URL " + std::to_string(index));
  }
  purge(keys(many));
  // Only 8 refused keys get a line each; the other 20 - 8 = 12 are folded into one summary line.
  EXPECT_EQ(log->count(", left alone: "), 8u);
  EXPECT_TRUE(log->contains("12 more keys not of the duplicates found, left alone"));
}

TEST_F(DuplicateRemovalTest, AKeyNamesTheMemberAsTheSearchRecordedIt) {
  // A plain path names the file; a name spelt with a decomposed accent names the member spelt
  // with the precomposed one, which is the file removed, not a same-looking neighbour.
  const std::string precomposed = "Users/alice/Documents/\xC3\xA9t\xC3\xA9.txt";
  const std::string decomposed = "Users/alice/Documents/e\xCC\x81te\xCC\x81.txt";
  set_ = makeSet("summer", FileType::documents, {precomposed, kCopy}, "twelve bytes");
  sandbox_.writeFile(decomposed, "a neighbour");

  // The decomposed key reaches the precomposed member and the plain path reaches kCopy, so both
  // members go (24 bytes) while the decomposed file, which is no member, stays.
  const auto result = purge(keys({key(decomposed), path(kCopy)}), false);

  EXPECT_EQ(result.freed, 24u);
  EXPECT_FALSE(sandbox_.exists(precomposed));
  EXPECT_FALSE(sandbox_.exists(kCopy));
  EXPECT_TRUE(sandbox_.exists(decomposed));
}

TEST_F(DuplicateRemovalTest, AMemberThatCannotBeRemovedCountsNothing) {
  const auto log = captureLog();
  // Each mode gets its own failure: deletion fails for kCopy, and moving to the Trash fails for
  // kFirst.
  fileSystem_->failRemoval(path(kCopy));
  fileSystem_->failMoveToTrash(path(kFirst));

  const auto deleted = purge(keys({key(kCopy)}), false);
  const auto moved = purge(keys({key(kFirst)}), true);

  for (const auto* result : {&deleted, &moved}) {
    EXPECT_EQ(result->freed, 0u);
    EXPECT_THAT(result->purged, IsEmpty());
  }
  EXPECT_TRUE(sandbox_.exists(kCopy));
  EXPECT_TRUE(sandbox_.exists(kFirst));
  EXPECT_TRUE(log->contains("Can't remove " + key(kCopy) + ": Permission denied"));
  EXPECT_TRUE(log->contains("Can't remove " + key(kFirst) + ": Permission denied"));

  // A failure stops nothing else: the second key still goes.
  const auto both = purge(keys({key(kCopy), key(kFirst)}), false);
  // In this purge for good kCopy's removal fails again and kFirst still goes, freeing only its 12
  // bytes.
  EXPECT_EQ(both.freed, 12u);
  EXPECT_FALSE(sandbox_.exists(kFirst));
}

TEST_F(DuplicateRemovalTest, AMemberReplacedByALinkOrAFolderIsNotRemoved) {
  const auto log = captureLog();
  // kCopy becomes a link to kSecret and kFirst becomes a folder, so neither is the regular file
  // the search found.
  std::filesystem::remove(path(kCopy));
  sandbox_.makeSymlink(path(kSecret), kCopy);
  std::filesystem::remove(path(kFirst));
  sandbox_.writeFile(std::string(kFirst) + "/inside.txt", "a folder now");

  for (const bool toTrash : {true, false}) {
    const auto result = purge(keys({key(kCopy), key(kFirst)}), toTrash);
    EXPECT_EQ(result.freed, 0u);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(path(kCopy)));
  EXPECT_TRUE(sandbox_.exists(kSecret));
  EXPECT_TRUE(sandbox_.exists(std::string(kFirst) + "/inside.txt"));
  // Two members refused in each of the two modes make four lines; the link itself and the file it
  // points to both survive.
  EXPECT_EQ(log->count("it is no longer a regular file"), 4u);
}

// A stored scan may be old: a chosen copy goes only while its content still equals that of
// another copy of its set, read as the removal holds it. The copies a client chose all go
// while they still equal one another.
TEST_F(DuplicateRemovalTest, ACopyThatNoLongerMatchesItsSetIsLeftAndCountsNothing) {
  // Rewritten copies get "TWELVE BYTES", which has the same size as the found content, so the size
  // check passes and only the content comparison can refuse them.
  struct Case {
    const char* name;
    std::vector<const char*> rewritten; // each with other content of the same size
    std::vector<const char*> chosen;
    std::uint64_t freed;
  };
  const Case cases[] = {
      {"the chosen copy rewritten", {kCopy}, {kCopy}, 0},
      {"the other copy rewritten", {kFirst}, {kCopy}, 0},
      {"both rewritten alike, both chosen", {kFirst, kCopy}, {kCopy, kFirst}, 24},
  };
  for (const bool toTrash : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (toTrash ? ", to the Trash" : ", for good"));
      set_ = makeSet("report.txt", FileType::documents, {kFirst, kCopy}, "twelve bytes");
      for (const char* relative : c.rewritten) {
        sandbox_.writeFile(relative, "TWELVE BYTES");
      }
      std::vector<std::string> chosen;
      for (const char* relative : c.chosen) {
        chosen.push_back(key(relative));
      }
      const auto log = captureLog();

      const auto result = purge(keys(chosen), toTrash);

      EXPECT_EQ(result.freed, c.freed);
      for (const char* relative : c.chosen) {
        EXPECT_EQ(sandbox_.exists(relative), c.freed == 0) << relative;
        if (c.freed == 0) {
          EXPECT_TRUE(log->contains("Can't remove " + key(relative) +
                                    ": its content is no longer what was found"));
        }
      }
      if (c.freed == 0) {
        EXPECT_THAT(result.purged, IsEmpty());
      }
      // Emptying the Trash lets each case start with nothing left over from the one before.
      std::filesystem::remove_all(path("var/root/.Trash"));
    }
  }
}

// A copy whose size is not the one the search found is no longer what was found: it stays
// without being read, and another copy of that kind is not read to judge it. Copies of the size
// found go, however many blocks they take to read.
TEST_F(DuplicateRemovalTest, ACopyOfAnotherSizeThanFoundStaysUnread) {
  // resize_file makes these sizes sparse, so a 1 GiB copy takes up no real space. kSeveralBlocks
  // is 3 MiB plus 17 bytes.
  constexpr std::uint64_t kGrown = std::uint64_t{1} << 30;
  constexpr std::uint64_t kSeveralBlocks = 3 * 1024 * 1024 + 17;
  const std::string copyNotFound =
      "Can't remove " + key(kCopy) + ": The item is no longer the one that was found there";
  const std::string otherNotRead =
      "Content of " + path(kFirst) + " not compared: no longer the file that was found there";
  struct Case {
    const char* name;
    std::uint64_t sizeFound;
    // Each pair gives a path and the size it is set to after the set was built.
    std::vector<std::pair<const char*, std::uint64_t>> resized; // sparse, after the search
    std::vector<std::string> logged;
    // The number of times kFirst was read by the digest during the purge.
    int otherCopyDigests;
  };
  const Case cases[] = {
      {"the chosen copy grew", 12, {{kCopy, kGrown}}, {copyNotFound}, 0},
      {"the other copy grew",
       12,
       {{kFirst, kGrown}},
       {otherNotRead, "Can't remove " + key(kCopy) + ": its content is no longer what was found"},
       1},
      {"both grew alike", 12, {{kFirst, kGrown}, {kCopy, kGrown}}, {copyNotFound}, 0},
      {"both of the size found",
       kSeveralBlocks,
       {{kFirst, kSeveralBlocks}, {kCopy, kSeveralBlocks}},
       {"--> removed duplicate " + key(kCopy)},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_ = makeSet("report.txt", FileType::documents, {kFirst, kCopy}, "twelve bytes");
    // The found size is written onto the set and onto each member, so the size check compares
    // against c.sizeFound instead of 12.
    set_->size = c.sizeFound;
    for (const auto& member : set_->dups) {
      member->fileSize = c.sizeFound;
    }
    for (const auto& [relative, size] : c.resized) {
      // Resizing changes the size only; when both copies are resized to the same length,
      // zero-filled, they still equal each other.
      std::filesystem::resize_file(path(relative), size);
    }
    // This count is taken before the purge so that only reads made by the purge are compared.
    const int digestsBefore = digest_->readCount(path(kFirst));
    const auto log = captureLog();

    const auto result = purge(keys({key(kCopy)}), false);

    // Only the last case keeps both copies at the found size, so it is the only case that frees
    // anything.
    const bool removed = c.sizeFound == kSeveralBlocks;
    EXPECT_EQ(result.freed, removed ? kSeveralBlocks : 0);
    EXPECT_EQ(sandbox_.exists(kCopy), !removed);
    EXPECT_TRUE(sandbox_.exists(kFirst));
    EXPECT_EQ(digest_->readCount(path(kFirst)) - digestsBefore, c.otherCopyDigests);
    for (const std::string& line : c.logged) {
      EXPECT_TRUE(log->contains(line)) << line;
    }
  }
}

// "cancelPurge" stops the reads of a copy and of the other copies it is compared with: the copy
// stays, and neither is read to its end.
TEST_F(DuplicateRemovalTest, ACancelledPurgeStopsReadingBothCopies) {
  // Both copies are resized to 64 MiB so that reading them takes long enough for the cancellation
  // to land before the read ends.
  constexpr std::uint64_t kLong = std::uint64_t{64} << 20;
  struct Case {
    const char* name;
    bool whileTheCopyIsExamined; // or as the other copy is read
  };
  for (const Case c :
       {Case{"as the copy is examined", true}, Case{"as the other copy is read", false}}) {
    SCOPED_TRACE(c.name);
    set_ = makeSet("report.txt", FileType::documents, {kFirst, kCopy}, "twelve bytes");
    set_->size = kLong;
    for (const auto& member : set_->dups) {
      member->fileSize = kLong;
      std::filesystem::resize_file(member->fileURL.path(), kLong);
    }
    const auto work = dispatch::WorkItem::make([] {});
    fileSystem_->beforeCall([&](std::string_view call, const std::string& at) {
      // In the first case the item is cancelled when the file system is asked to remove kCopy.
      if (c.whileTheCopyIsExamined && call == "removeFound" && at == path(kCopy)) {
        work->cancel();
      }
    });
    digest_->beforeRead([&](const std::string& read) {
      // In the second case the item is cancelled as the digest starts reading kFirst.
      if (!c.whileTheCopyIsExamined && read == path(kFirst)) {
        work->cancel();
      }
    });
    const int finishedBefore = digest_->finishedCount();
    const auto log = captureLog();

    const auto result = purge(keys({key(kCopy)}), true, work);

    EXPECT_EQ(result.freed, 0u);
    EXPECT_THAT(result.purged, IsEmpty());
    EXPECT_TRUE(sandbox_.exists(kCopy));
    // No digest finished during the purge, which shows that neither read ran to its end.
    EXPECT_EQ(digest_->finishedCount(), finishedBefore);
    EXPECT_TRUE(log->contains("Can't remove " + key(kCopy) +
                              ": the purge was cancelled while its content was read"));
  }
  // The hooks capture the loop's locals by reference, so they are cleared once the loop ends.
  fileSystem_->beforeCall({});
  digest_->beforeRead({});
}

// Another user swaps a folder of theirs in for the chosen copy after the removal examined it
// (here while the other copy is read): what the rename took is not what was examined, so it goes
// back, and nothing is counted.
TEST_F(DuplicateRemovalTest, AFolderSwappedInAfterTheExaminationStaysOutOfTheTrash) {
  // Reading kFirst happens after kCopy was examined. At that moment the hook moves the real copy
  // aside and puts a folder writable by all in its place.
  digest_->beforeRead([this](const std::string& read) {
    if (read == path(kFirst)) {
      std::filesystem::rename(path(kCopy), path("Users/alice/aside.txt"));
      std::filesystem::create_directory(path(kCopy));
      std::filesystem::permissions(path(kCopy), std::filesystem::perms::all);
    }
  });
  for (const bool toTrash : {true, false}) {
    SCOPED_TRACE(toTrash ? "to the Trash" : "for good");
    // Clears the folder left by the previous pass so that makeSet can write kCopy again as a file.
    std::filesystem::remove_all(path(kCopy));
    set_ = makeSet("report.txt", FileType::documents, {kFirst, kCopy}, "twelve bytes");

    const auto result = purge(keys({key(kCopy)}), toTrash);

    EXPECT_EQ(result.freed, 0u);
    EXPECT_THAT(result.purged, IsEmpty());
    // The swapped-in folder stays at kCopy's path and the moved-aside file is untouched, so
    // nothing reached the Trash.
    EXPECT_TRUE(std::filesystem::is_directory(path(kCopy)));
    EXPECT_TRUE(sandbox_.exists("Users/alice/aside.txt"));
    EXPECT_FALSE(sandbox_.exists("var/root/.Trash/report copy.txt"));
  }
}

TEST_F(DuplicateRemovalTest, SetsWithTheSameNameAreHitOnce) {
  const auto other = makeSet("report.txt", FileType::documents,
                             {"Users/alice/Other/report.txt", "Users/alice/Other/again.txt"});
  cleaner_->preferences->shouldMoveDeletedToTrash = false;
  // Two different sets share the name "report.txt" and one member of each is chosen.
  const auto result = cleaner_->purge(keys({key(kCopy), key("Users/alice/Other/again.txt")}),
                                      Found{DuplicateList{set_, other}}, nullptr);
  // 12 bytes come from kCopy and 9 from again.txt; because the names are equal, purgedNames lists
  // the name once.
  EXPECT_EQ(result.freed, 12u + 9u);
  EXPECT_THAT(purgedNames(result), ElementsAre("report.txt"));
}

TEST_F(DuplicateRemovalTest, ACancelledWorkItemStillRemovesEveryChosenMember) {
  const auto item = dispatch::WorkItem::make([] {});
  item->cancel();
  // A work item already cancelled before the purge does not stop it: both members go and 24 bytes
  // are freed.
  const auto result = purge(keys({key(kCopy), key(kFirst)}), false, item);
  EXPECT_EQ(result.freed, 24u);
}

TEST_F(DuplicateRemovalTest, WithoutPreferencesOrWithFoundOfAnotherKindNothingIsRemoved) {
  const auto log = captureLog();
  // With no preferences nothing is removed, and no count of found sets is logged.
  cleaner_->preferences.reset();
  const auto withoutPreferences =
      cleaner_->purge(keys({key(kCopy)}), Found{DuplicateList{set_}}, nullptr);
  EXPECT_EQ(withoutPreferences.freed, 0u);
  EXPECT_THAT(withoutPreferences.purged, IsEmpty());
  EXPECT_FALSE(log->contains("existing duplicates"));

  cleaner_->preferences = LMRPreferences();
  const auto otherKind =
      cleaner_->purge(keys({key(kCopy)}), Found{sizes({{key(kCopy), 12}})}, nullptr);
  EXPECT_EQ(otherKind.freed, 0u);
  EXPECT_THAT(otherKind.purged, IsEmpty());
  EXPECT_TRUE(log->contains("Found was not recognized as [ ModelDuplicate ] ?"));
  EXPECT_TRUE(sandbox_.exists(kCopy));
}

TEST_F(DuplicateRemovalTest, AnEmptyChoiceStillRunsTheWholeRoad) {
  const auto log = captureLog();
  // An empty dictionary still logs the five messages of a full run, and frees nothing.
  const auto result = purge({});
  EXPECT_EQ(result.freed, 0u);
  EXPECT_THAT(result.purged, IsEmpty());
  // Lines are composed side by side, so their order in the file is not fixed.
  EXPECT_THAT(log->messages(),
              UnorderedElementsAre("\"Duplicates to purge: [:]\"", "\"existing duplicates: 1\"",
                                   "\"--> enter remove additional info for photos\"",
                                   "\"--> returning from additional info for photos\"",
                                   "\"--> returning duplicated results\""));
}

} // namespace
} // namespace lmr::test
