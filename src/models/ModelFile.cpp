/*
 * Models one found file: its path, display name, size, last use and kind. These come from the
 * platform metadata seam, or straight from the caller when the big-file search or the store builds
 * it. Its content digest is read on demand through the platform digest seam. The digest comes back
 * as hex text and is converted to 32 raw bytes here. Identity and hashing use the standardized
 * path under canonical Unicode equivalence.
 */
#include "models/ModelFile.h"

#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "models/FileClassification.h"
#include "models/StandardizedPath.h"
#include "models/WireValue.h"
#include "platform/Digest.h"
#include "platform/Platform.h"
#include "platform/Unicode.h"

namespace lmr {

namespace Key = RemoteMessageKey::ScanResults;

namespace {

// Accepts lowercase hex only. An uppercase 'A' gives none, which makes the whole digest none.
std::optional<std::uint8_t> hexDigit(char digit) {
  if (digit >= '0' && digit <= '9') {
    return static_cast<std::uint8_t>(digit - '0');
  }
  if (digit >= 'a' && digit <= 'f') {
    return static_cast<std::uint8_t>(digit - 'a' + 10);
  }
  return std::nullopt;
}

// Needs exactly 64 characters, two per byte, with the high nibble first. For example, "0a" becomes
// byte 0x0a and "f0" becomes 0xf0. Any other length or character gives none.
std::optional<Sha256Digest> fromHex(std::string_view hex) {
  Sha256Digest digest{};
  if (hex.size() != 2 * digest.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const auto high = hexDigit(hex[2 * i]);
    const auto low = hexDigit(hex[2 * i + 1]);
    if (!high || !low) {
      return std::nullopt;
    }
    digest[i] = static_cast<std::uint8_t>(*high << 4 | *low);
  }
  return digest;
}

} // namespace

void logUnreadContent(const URL& url, const platform::DigestFailure& failure) {
  // A file left out of the comparison is a duplicate the user is not offered: each is named.
  if (failure != platform::DigestError::cancelled) {
    QLog("Content of %@ not compared: %@", url.path(), platform::describe(failure));
  }
}

// The metadata lookup goes through the current platform. A file with no metadata keeps every
// initial value, including a last-open time of now.
ModelFile::ModelFile(const URL& url) : fileURL(url) {
  takeMetadata(getAppMetaData());
}

ModelFile::ModelFile(const URL& url, const std::optional<platform::MetadataItem>& metadata)
    : fileURL(url) {
  takeMetadata(metadata);
}

void ModelFile::takeMetadata(const std::optional<platform::MetadataItem>& metadata) {
  if (!metadata) {
    return;
  }
  // With no display name in the metadata, the name falls back to the last path component. With no
  // size, the size is 0.
  fileName = metadata->displayName.value_or(fileURL.lastPathComponent());
  fileSize = metadata->fileSystemSize.value_or(0);
  // With no last-used date, `lastOpen` keeps the construction time from its default.
  if (metadata->lastUsedDate) {
    lastOpen = Date{*metadata->lastUsedDate};
  }
  takeFileType(*metadata);
}

ModelFile::ModelFile(std::string_view path, std::uint64_t size, Date lastOpen,
                     std::optional<FileType> fileType)
    : fileURL(URL::fileURL(path)), fileSize(size), lastOpen(lastOpen) {
  // A kind given by the caller skips the metadata lookup entirely.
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

// Unlike the duplicate members, the path here goes out standardized.
nlohmann::json ModelFile::asDictionary() const {
  return {{std::string(Key::sectionName), wire::nameText(fileName)},
          {std::string(Key::sectionSize), fileSize},
          {std::string(Key::BigFiles::filePath), wire::pathText(standardizedPath(fileURL.path()))},
          {std::string(Key::BigFiles::lastOpen), lastOpen.timeIntervalSince1970}};
}

bool ModelFile::operator==(const ModelFile& other) const {
  return unicode::canonicallyEqual(standardizedPath(fileURL.path()),
                                   standardizedPath(other.fileURL.path()));
}

std::size_t ModelFile::hash() const {
  return unicode::canonicalHash(standardizedPath(fileURL.path()));
}

std::optional<Sha256Digest>
ModelFile::contentDigest(const std::optional<platform::FileReader>& reader,
                         const platform::Digest::CancellationCheck& isCancelled,
                         platform::KeptFolder* kept) const {
  // The seam returns either hex text or a failure. Only a failure is logged, and cancellations are
  // left out of the log.
  const auto hex =
      platform::Platform::current().digest->sha256(fileURL, {foundAs, reader}, isCancelled, kept);
  if (!hex) {
    logUnreadContent(fileURL, hex.error());
    return std::nullopt;
  }
  // Hex text that does not parse gives none without any log line.
  return fromHex(*hex);
}

} // namespace lmr
