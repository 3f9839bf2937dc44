#pragma once

#include "models/Date.h"
#include "models/FileRepresentationProtocol.h"
#include "models/FileSizeCategory.h"
#include "models/FileType.h"
#include "platform/Digest.h"
#include "platform/FoundFile.h"
#include "platform/Metadata.h"
#include "platform/URL.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lmr {

using Sha256Digest = std::array<std::uint8_t, 32>;

// One file a scan found: a member of a set of duplicates or a big file. Shared by reference
// (std::shared_ptr, SharedSet).
class ModelFile {
public:
  // Filled from the file's metadata; a file without metadata keeps the initial values.
  explicit ModelFile(const URL& url);
  // The same, from metadata the caller already has of the file.
  ModelFile(const URL& url, const std::optional<platform::MetadataItem>& metadata);
  // The big-file search's and the store's construction. Without a kind the metadata gives it;
  // the display name stays empty either way.
  ModelFile(std::string_view path, std::uint64_t size, Date lastOpen,
            std::optional<FileType> fileType);

  FileSizeCategory fileSizeCategory() const { return lmr::fileSizeCategory(fileSize); }
  // The reply section: "sectionName", "sectionSize", "filePath" (standardized), "lastOpen".
  nlohmann::json asDictionary() const;

  // Identity is the standardized path ("." and ".." resolved, links not), compared under
  // canonical Unicode equivalence.
  bool operator==(const ModelFile& other) const;
  std::size_t hash() const;
  std::string description() const { return fileURL.path(); }
  // The SHA-256 of the content, read now through the digest seam, which streams it and never
  // opens a link, FIFO or device; only while the path still leads to `foundAs` when that is
  // set, and only when `reader` may read it when that is set. None when it cannot be read, the
  // file is not that one any more (with a log line), or `isCancelled` answered true between two
  // of its blocks. With `kept`, the folder is reached through it and kept there (see Digest).
  std::optional<Sha256Digest>
  contentDigest(const std::optional<platform::FileReader>& reader = std::nullopt,
                const platform::Digest::CancellationCheck& isCancelled = {},
                platform::KeptFolder* kept = nullptr) const;

  URL fileURL;
  std::string fileName;
  std::uint64_t fileSize = 0;
  // Filled by ModelDuplicate::add; none also when the content could not be read.
  std::optional<Sha256Digest> fileHash;
  // The file the duplicate search's walk met at the path: its content is read only while the
  // path still leads to it. Never stored.
  std::optional<platform::FileIdentity> foundAs;
  Date lastOpen = Date::now();
  FileType fileType = FileType::documents;

private:
  std::optional<platform::MetadataItem> getAppMetaData() const;
  void takeMetadata(const std::optional<platform::MetadataItem>& metadata);
  void takeFileType(const platform::MetadataItem& metadata);
};

static_assert(FileRepresentationProtocol<ModelFile>);

// Logs that the content of the file at `url` was not read, and why; a cancelled read is no
// failure of the file and is not logged.
void logUnreadContent(const URL& url, const platform::DigestFailure& failure);

} // namespace lmr
