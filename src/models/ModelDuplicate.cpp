#include "models/ModelDuplicate.h"

#include "foundation/RemoteMessageKey.h"
#include "platform/Digest.h"
#include "platform/Platform.h"
#include "platform/Unicode.h"

namespace lmr {

namespace Key = RemoteMessageKey::ScanResults;

namespace {

std::optional<std::uint8_t> hexDigit(char digit) {
  if (digit >= '0' && digit <= '9') {
    return static_cast<std::uint8_t>(digit - '0');
  }
  if (digit >= 'a' && digit <= 'f') {
    return static_cast<std::uint8_t>(digit - 'a' + 10);
  }
  return std::nullopt;
}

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

// The digest seam streams the content and never opens a link, FIFO or device, so a huge file
// costs no memory and a special file cannot block the scan.
std::optional<Sha256Digest> contentDigest(const ModelFile& file) {
  const auto hex = platform::Platform::current().digest->sha256(file.fileURL);
  if (!hex) {
    return std::nullopt;
  }
  return fromHex(*hex);
}

} // namespace

ModelDuplicate::ModelDuplicate(std::shared_ptr<ModelFile> file)
    : name(file->fileName), size(file->fileSize), dups{std::move(file)} {}

ModelDuplicate::ModelDuplicate(std::string name) : name(std::move(name)) {}

bool ModelDuplicate::add(const std::shared_ptr<ModelFile>& file) {
  if (dups.empty() || !file) {
    return false;
  }
  ModelFile& first = *dups.front();
  if (!first.fileHash) {
    first.fileHash = contentDigest(first);
  }
  file->fileHash = contentDigest(*file);
  if (!first.fileHash || !file->fileHash || *first.fileHash != *file->fileHash) {
    return false;
  }
  dups.push_back(file);
  return true;
}

FileType ModelDuplicate::duplicateType() const {
  return dups.empty() ? FileType::documents : dups.front()->fileType;
}

std::shared_ptr<ModelDuplicate>
ModelDuplicate::find(const std::vector<std::shared_ptr<ModelDuplicate>>& duplicates,
                     const URL& file) {
  for (const auto& duplicate : duplicates) {
    for (const auto& member : duplicate->dups) {
      if (unicode::canonicallyEqual(member->fileURL.path(), file.path())) {
        return duplicate;
      }
    }
  }
  return nullptr;
}

nlohmann::json ModelDuplicate::asDictionary() const {
  nlohmann::json members = nlohmann::json::array();
  for (const auto& member : dups) {
    members.push_back(
        {{std::string(Key::Duplicates::filePath), member->fileURL.path()},
         {std::string(Key::Duplicates::fileSize), member->fileSize},
         {std::string(Key::Duplicates::lastOpen), member->lastOpen.timeIntervalSince1970}});
  }
  return {{std::string(Key::sectionName), name},
          {std::string(Key::sectionSize), size},
          {std::string(Key::duplicates), std::move(members)}};
}

bool ModelDuplicate::operator==(const ModelDuplicate& other) const {
  return unicode::canonicallyEqual(name, other.name);
}

std::size_t ModelDuplicate::hash() const {
  return unicode::canonicalHash(name);
}

std::string ModelDuplicate::description() const {
  return "Name = " + name + ", Size = " + std::to_string(size) +
         ", Files = " + std::to_string(dups.size());
}

} // namespace lmr
