#pragma once

#include "models/Application.h"
#include "models/Language.h"
#include "models/ModelDuplicate.h"
#include "models/ModelFile.h"
#include "models/SharedSet.h"
#include "sanitizers/SizeDictionary.h"

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace lmr {

// What the cleaners hand to the scan sub-groups and take back from them.
//
// A scan gives a total and the items behind it; which operation a sub-group calls, and so which
// kind of items it keeps, follows from the cleaner's class:
//   scan()   the folder cleaners and the memory cleaner   SizeDictionary (folder path -> bytes;
//                                                          the memory cleaner: "free" -> bytes)
//   dups     the duplicates cleaner                       DuplicateList
//   apps     the applications cleaner                     ApplicationSet
//   langs    the localisation cleaners                    LanguageSet
//   bigFiles the big-files cleaner                        FileList
// The models are shared by reference: a purge hands back the very objects it was given.

using DuplicateList = std::vector<std::shared_ptr<ModelDuplicate>>;
using ApplicationSet = SharedSet<Application>;
using LanguageSet = SharedSet<Language>;
using FileList = std::vector<std::shared_ptr<ModelFile>>;

// A scan's result: the total in bytes and the items it found.
template <class Items> struct Findings {
  std::uint64_t total = 0;
  Items found;
};

// The kept scan result a sub-group hands to a purge as `found`. The set of kinds is closed: a
// cleaner acts only on the alternative it expects and treats any other as "found of another
// kind" (the folder cleaners: a SizeDictionary; the localisation cleaners: a LanguageSet; the
// applications cleaner: an ApplicationSet; the duplicates cleaner: a DuplicateList; the
// big-files cleaner: a FileList).
using Found = std::variant<SizeDictionary, DuplicateList, ApplicationSet, LanguageSet, FileList>;

// One element of the list a purge gives back: the folder cleaners give exactly one
// SizeDictionary (bytes freed per chosen key); the other cleaners give the items they removed.
using PurgedItem =
    std::variant<SizeDictionary, std::shared_ptr<ModelDuplicate>, std::shared_ptr<Application>,
                 std::shared_ptr<Language>, std::shared_ptr<ModelFile>>;

struct PurgeResult {
  std::uint64_t freed = 0;
  std::vector<PurgedItem> purged;

  // The first element when it is a dictionary of bytes freed per folder (a folder cleaner's
  // purge); the sub-group then keeps it as its `found`. None otherwise.
  const SizeDictionary* freedPerFolder() const {
    return purged.empty() ? nullptr : std::get_if<SizeDictionary>(&purged.front());
  }
};

} // namespace lmr
