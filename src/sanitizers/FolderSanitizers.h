#pragma once

#include "sanitizers/Sanitizer.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace lmr {

// The folder cleaners: the base Sanitizer with nothing but their own root folders (the Trash,
// which also has a size gate, is TrashBinSanitizer). The two system cleaners are built by the
// scan sub-group with the catalogue's lists (DirectoryManager::systemCache() and
// DirectoryManager::systemLogs()); the others compute theirs once, from the user's name, and
// there is no cleaner for an empty name.

class SystemCacheSanitizer final : public Sanitizer {
public:
  using Sanitizer::Sanitizer;
};

class SystemLogsSanitizer final : public Sanitizer {
public:
  using Sanitizer::Sanitizer;
};

// Every sandbox container's cache folder of the user, then the user's caches folders.
class UserCacheSanitizer final : public Sanitizer {
public:
  static std::unique_ptr<UserCacheSanitizer> make(std::string_view userName);

private:
  explicit UserCacheSanitizer(std::vector<URL> dirs) : Sanitizer(std::move(dirs)) {}
};

// Every sandbox container's log folder of the user, then the user's "Library/Logs".
class UserLogsSanitizer final : public Sanitizer {
public:
  static std::unique_ptr<UserLogsSanitizer> make(std::string_view userName);

private:
  explicit UserLogsSanitizer(std::vector<URL> dirs) : Sanitizer(std::move(dirs)) {}
};

// The user's "Library/Mail Downloads".
class MailDownloadsSanitizer final : public Sanitizer {
public:
  static std::unique_ptr<MailDownloadsSanitizer> make(std::string_view userName);

private:
  explicit MailDownloadsSanitizer(std::vector<URL> dirs) : Sanitizer(std::move(dirs)) {}
};

// Each of the user's pictures folders + "iPod Photo Cache".
class PhotosCacheSanitizer final : public Sanitizer {
public:
  static std::unique_ptr<PhotosCacheSanitizer> make(std::string_view userName);

private:
  explicit PhotosCacheSanitizer(std::vector<URL> dirs) : Sanitizer(std::move(dirs)) {}
};

// The user's home + "tmp", then the global temporary folder.
class TempFilesSanitizer final : public Sanitizer {
public:
  static std::unique_ptr<TempFilesSanitizer> make(std::string_view userName);

private:
  explicit TempFilesSanitizer(std::vector<URL> dirs) : Sanitizer(std::move(dirs)) {}
};

// The leftovers sub-group measures and empties the same folders as the mail-attachments one.
class AppsLeftoversSanitizer final : public Sanitizer {
public:
  static std::unique_ptr<AppsLeftoversSanitizer> make(std::string_view userName);

private:
  explicit AppsLeftoversSanitizer(std::vector<URL> dirs) : Sanitizer(std::move(dirs)) {}
};

} // namespace lmr
