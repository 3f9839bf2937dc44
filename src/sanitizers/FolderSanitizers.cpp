/*
 * Builds the per-user folder cleaners from the user's name: each factory refuses the empty name
 * with a null pointer and otherwise hands its constructor the folder list DirectoryManager
 * computes.
 */
#include "sanitizers/FolderSanitizers.h"

#include "foundation/DirectoryManager.h"

#include <optional>

namespace lmr {

namespace {

std::vector<URL> mailDownloads(std::string_view userName) {
  std::vector<URL> folders;
  // A user for whom DirectoryManager gives no mail-attachment folder gets an empty list, so the
  // cleaner is still built, with no roots.
  if (std::optional<URL> folder = DirectoryManager::usersMailAttachment(userName)) {
    folders.push_back(std::move(*folder));
  }
  return folders;
}

} // namespace

// Each make() is a constructor that can fail: no cleaner for the empty name.

std::unique_ptr<UserCacheSanitizer> UserCacheSanitizer::make(std::string_view userName) {
  // An empty name gives no cleaner at all, before any folder is looked up.
  if (userName.empty()) {
    return nullptr;
  }
  // The constructor is private, so the pointer is made with new here; std::make_unique could not
  // reach that constructor.
  return std::unique_ptr<UserCacheSanitizer>(
      new UserCacheSanitizer(DirectoryManager::usersCache(userName)));
}

std::unique_ptr<UserLogsSanitizer> UserLogsSanitizer::make(std::string_view userName) {
  if (userName.empty()) {
    return nullptr;
  }
  return std::unique_ptr<UserLogsSanitizer>(
      new UserLogsSanitizer(DirectoryManager::usersLog(userName)));
}

std::unique_ptr<MailDownloadsSanitizer> MailDownloadsSanitizer::make(std::string_view userName) {
  if (userName.empty()) {
    return nullptr;
  }
  return std::unique_ptr<MailDownloadsSanitizer>(
      new MailDownloadsSanitizer(mailDownloads(userName)));
}

std::unique_ptr<PhotosCacheSanitizer> PhotosCacheSanitizer::make(std::string_view userName) {
  if (userName.empty()) {
    return nullptr;
  }
  return std::unique_ptr<PhotosCacheSanitizer>(
      new PhotosCacheSanitizer(DirectoryManager::photoCache(userName)));
}

std::unique_ptr<TempFilesSanitizer> TempFilesSanitizer::make(std::string_view userName) {
  if (userName.empty()) {
    return nullptr;
  }
  return std::unique_ptr<TempFilesSanitizer>(
      new TempFilesSanitizer(DirectoryManager::temporary(userName)));
}

std::unique_ptr<AppsLeftoversSanitizer> AppsLeftoversSanitizer::make(std::string_view userName) {
  if (userName.empty()) {
    return nullptr;
  }
  return std::unique_ptr<AppsLeftoversSanitizer>(
      new AppsLeftoversSanitizer(mailDownloads(userName)));
}

} // namespace lmr
