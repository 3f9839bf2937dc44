#pragma once

#include "sanitizers/Sanitizer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lmr {

// The common part of the two localisation cleaners: it walks its root folders for items whose
// path ends in ".lproj", groups them by language and removes the folders of the languages a
// client chose by their English names. Built only through SystemLangsSanitizer and
// AppsLangsSanitizer, which add one test to the walk.
//
// One walk of each root folder finds and sizes the items (see localisationItems); a root that
// lies inside another root of the list is met by that one's walk and not walked again, so no
// folder is counted twice. `languages` and `size` only grow: a second walk adds to the first.
//
// Safety: a purge removes only folders that its `found` languages list and that lie inside a
// root folder of this cleaner; anything else in a language's list is logged and left alone.
// English ("en") is never offered or removed.
class LanguageSanitizer : public Sanitizer {
public:
  using Sanitizer::purge;

  // The shared walk with no test of its own: every item counts.
  Findings<LanguageSet> langs(const WorkItemPointer& dispatchWorkItem,
                              const std::vector<std::string>& excludeLangs = {"en"}) override;

  // Removes the folders of the members of `languages` whose English name is a key; the English
  // exception is not consulted here. No part of the system calls it.
  std::uint64_t purge(const SizeDictionary& details) override;
  // Removes, permanently, the folders of every language of `found` (a LanguageSet) whose
  // English name is a key of `what`, except English; gives the bytes freed and the languages
  // of which at least one folder went (one of which none went is logged). With `found` of
  // another kind: (0, nothing).
  PurgeResult purge(const SizeDictionary& what, const Found& found,
                    const WorkItemPointer& dispatchWorkItem) override;

  void setLanguages(LanguageSet newLanguages) { languages = std::move(newLanguages); }
  // Records one localisation item of `size` bytes under the language of the first component of
  // its path that holds ".lproj"; false when that component names no language, or names a
  // language to keep (English and the codes of `excludeLangs`) that is not recorded yet.
  bool addFileToLang(const URL& url, std::uint64_t size,
                     const std::vector<std::string>& excludeLangs);

  LanguageSet languages;
  std::uint64_t size = 0;

protected:
  using Sanitizer::Sanitizer;

  // The shared walk: an item counts only when `counts` accepts its URL.
  Findings<LanguageSet> walkLanguages(const WorkItemPointer& dispatchWorkItem,
                                      const std::vector<std::string>& excludeLangs,
                                      const std::function<bool(const URL&)>& counts);

private:
  // The item URLs of `language` that this cleaner may remove; the others are logged.
  std::vector<URL> ownItems(const Language& language) const;
};

} // namespace lmr
