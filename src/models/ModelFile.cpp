#include "models/ModelFile.h"

#include "foundation/RemoteMessageKey.h"
#include "models/FileClassification.h"
#include "models/StandardizedPath.h"
#include "platform/Platform.h"
#include "platform/Unicode.h"

namespace lmr {

namespace Key = RemoteMessageKey::ScanResults;

ModelFile::ModelFile(const URL& url) : fileURL(url) {
  const auto metadata = getAppMetaData();
  if (!metadata) {
    return;
  }
  fileName = metadata->displayName.value_or(fileURL.lastPathComponent());
  fileSize = metadata->fileSystemSize.value_or(0);
  if (metadata->lastUsedDate) {
    lastOpen = Date{*metadata->lastUsedDate};
  }
  takeFileType(*metadata);
}

ModelFile::ModelFile(std::string_view path, std::uint64_t size, Date lastOpen,
                     std::optional<FileType> fileType)
    : fileURL(URL::fileURL(path)), fileSize(size), lastOpen(lastOpen) {
  if (fileType) {
    this->fileType = *fileType;
    return;
  }
  if (const auto metadata = getAppMetaData()) {
    takeFileType(*metadata);
  }
}

void ModelFile::takeFileType(const platform::MetadataItem& metadata) {
  // A type is always passed, the empty one when the metadata has none, so that the extension
  // table still gets its say.
  const std::string contentType = metadata.contentType.value_or("");
  fileType = fileTypeFor(contentType, fileURL.pathExtension()).value_or(FileType::documents);
}

std::optional<platform::MetadataItem> ModelFile::getAppMetaData() const {
  return platform::Platform::current().metadata->item(fileURL);
}

nlohmann::json ModelFile::asDictionary() const {
  return {{std::string(Key::sectionName), fileName},
          {std::string(Key::sectionSize), fileSize},
          {std::string(Key::BigFiles::filePath), standardizedPath(fileURL.path())},
          {std::string(Key::BigFiles::lastOpen), lastOpen.timeIntervalSince1970}};
}

bool ModelFile::operator==(const ModelFile& other) const {
  return unicode::canonicallyEqual(standardizedPath(fileURL.path()),
                                   standardizedPath(other.fileURL.path()));
}

std::size_t ModelFile::hash() const {
  return unicode::canonicalHash(standardizedPath(fileURL.path()));
}

} // namespace lmr
