/*
 * Turns a file name and item kind into a uniform type identifier string, and answers whether one
 * identifier conforms to another. Directories and symbolic links are classified by kind, with
 * "app" and "photoslibrary" directories singled out. Other items are classified by a
 * case-insensitive lookup of their extension in a fixed table, falling back to the generic data
 * type. Conformance is answered by walking a fixed graph of direct parents, which is turned into a
 * hash map on first use. Both maps are function-local statics: C++ builds each one exactly once,
 * even with concurrent first callers, and they are only read afterwards.
 */
#include "platform/linux/LinuxTypeIdentifiers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <vector>

namespace lmr::platform {

namespace {

// One row of the extension table. Rows must be lower case because typeIdentifier lower-cases the
// file's extension before the lookup, so a row with upper-case letters could never match.
struct TypeByExtension {
  std::string_view extension; // lower case
  std::string_view type;
};

// Common image, audio, movie, document and archive formats.
constexpr std::array kExtensionTable{
    // Images
    TypeByExtension{"jpg", "public.jpeg"},
    TypeByExtension{"jpeg", "public.jpeg"},
    TypeByExtension{"jpe", "public.jpeg"},
    TypeByExtension{"png", "public.png"},
    TypeByExtension{"gif", "com.compuserve.gif"},
    TypeByExtension{"tif", "public.tiff"},
    TypeByExtension{"tiff", "public.tiff"},
    TypeByExtension{"bmp", "com.microsoft.bmp"},
    TypeByExtension{"ico", "com.microsoft.ico"},
    TypeByExtension{"icns", "com.apple.icns"},
    TypeByExtension{"heic", "public.heic"},
    TypeByExtension{"heif", "public.heif"},
    TypeByExtension{"webp", "org.webmproject.webp"},
    TypeByExtension{"psd", "com.adobe.photoshop-image"},
    TypeByExtension{"svg", "public.svg-image"},
    TypeByExtension{"cr2", "com.canon.cr2-raw-image"},
    TypeByExtension{"nef", "com.nikon.raw-image"},
    TypeByExtension{"dng", "com.adobe.raw-image"},
    TypeByExtension{"raw", "public.camera-raw-image"},
    // Audio
    TypeByExtension{"mp3", "public.mp3"},
    TypeByExtension{"m4a", "com.apple.m4a-audio"},
    TypeByExtension{"m4b", "com.apple.protected-mpeg-4-audio-b"},
    TypeByExtension{"aac", "public.aac-audio"},
    TypeByExtension{"wav", "com.microsoft.waveform-audio"},
    TypeByExtension{"aif", "public.aiff-audio"},
    TypeByExtension{"aiff", "public.aiff-audio"},
    TypeByExtension{"aifc", "public.aifc-audio"},
    TypeByExtension{"caf", "com.apple.coreaudio-format"},
    TypeByExtension{"flac", "org.xiph.flac"},
    TypeByExtension{"ogg", "org.xiph.ogg-audio"},
    TypeByExtension{"oga", "org.xiph.ogg-audio"},
    TypeByExtension{"opus", "org.xiph.opus"},
    TypeByExtension{"wma", "com.microsoft.windows-media-wma"},
    TypeByExtension{"mid", "public.midi-audio"},
    TypeByExtension{"midi", "public.midi-audio"},
    // Movies
    TypeByExtension{"mov", "com.apple.quicktime-movie"},
    TypeByExtension{"qt", "com.apple.quicktime-movie"},
    TypeByExtension{"mp4", "public.mpeg-4"},
    TypeByExtension{"mpeg4", "public.mpeg-4"},
    TypeByExtension{"m4v", "com.apple.m4v-video"},
    TypeByExtension{"mpg", "public.mpeg"},
    TypeByExtension{"mpeg", "public.mpeg"},
    TypeByExtension{"m2v", "public.mpeg-2-video"},
    TypeByExtension{"avi", "public.avi"},
    TypeByExtension{"mkv", "org.matroska.mkv"},
    TypeByExtension{"webm", "org.webmproject.webm"},
    TypeByExtension{"wmv", "com.microsoft.windows-media-wmv"},
    TypeByExtension{"3gp", "public.3gpp"},
    TypeByExtension{"flv", "com.adobe.flash.video"},
    // Documents
    TypeByExtension{"pdf", "com.adobe.pdf"},
    TypeByExtension{"txt", "public.plain-text"},
    TypeByExtension{"text", "public.plain-text"},
    TypeByExtension{"md", "net.daringfireball.markdown"},
    TypeByExtension{"rtf", "public.rtf"},
    TypeByExtension{"html", "public.html"},
    TypeByExtension{"htm", "public.html"},
    TypeByExtension{"xml", "public.xml"},
    TypeByExtension{"json", "public.json"},
    TypeByExtension{"csv", "public.comma-separated-values-text"},
    TypeByExtension{"doc", "com.microsoft.word.doc"},
    TypeByExtension{"docx", "org.openxmlformats.wordprocessingml.document"},
    TypeByExtension{"xls", "com.microsoft.excel.xls"},
    TypeByExtension{"xlsx", "org.openxmlformats.spreadsheetml.sheet"},
    TypeByExtension{"ppt", "com.microsoft.powerpoint.ppt"},
    TypeByExtension{"pptx", "org.openxmlformats.presentationml.presentation"},
    TypeByExtension{"odt", "org.oasis-open.opendocument.text"},
    TypeByExtension{"ods", "org.oasis-open.opendocument.spreadsheet"},
    TypeByExtension{"odp", "org.oasis-open.opendocument.presentation"},
    TypeByExtension{"pages", "com.apple.iwork.pages.sffpages"},
    TypeByExtension{"numbers", "com.apple.iwork.numbers.sffnumbers"},
    TypeByExtension{"key", "com.apple.iwork.keynote.sffkey"},
    TypeByExtension{"epub", "org.idpf.epub-container"},
    // Archives
    TypeByExtension{"zip", "public.zip-archive"},
    TypeByExtension{"gz", "org.gnu.gnu-zip-archive"},
    TypeByExtension{"gzip", "org.gnu.gnu-zip-archive"},
    TypeByExtension{"tgz", "org.gnu.gnu-zip-tar-archive"},
    TypeByExtension{"tar", "public.tar-archive"},
    TypeByExtension{"bz2", "public.bzip2-archive"},
    TypeByExtension{"xz", "org.tukaani.xz-archive"},
    TypeByExtension{"7z", "org.7-zip.7-zip-archive"},
    TypeByExtension{"rar", "com.rarlab.rar-archive"},
    TypeByExtension{"cpio", "public.cpio-archive"},
    TypeByExtension{"dmg", "com.apple.disk-image-udif"},
    TypeByExtension{"iso", "public.iso-image"},
};

struct Conformance {
  // If a type were listed twice, parentsByType would append the second row's parents to the
  // first's, since map[] returns the vector that is already there.
  std::string_view type;
  std::array<std::string_view, 3> parents; // direct parents; unused places are empty
};

// Each type with its direct parents; conformance is their transitive closure.
constexpr Conformance kConformanceGraph[] = {
    {"public.data", {"public.item"}},
    {"public.directory", {"public.item"}},
    {"public.folder", {"public.directory"}},
    {"com.apple.package", {"public.directory"}},
    {"com.apple.bundle", {"public.directory"}},
    {"com.apple.photos.library", {"com.apple.package"}},
    {"com.apple.application", {"public.data"}},
    {"com.apple.application-bundle",
     {"com.apple.application", "com.apple.bundle", "com.apple.package"}},
    {"public.symlink", {"public.item"}},
    {"public.composite-content", {"public.content"}},
    {"public.text", {"public.data", "public.content"}},
    {"public.plain-text", {"public.text"}},
    {"net.daringfireball.markdown", {"public.plain-text"}},
    {"public.comma-separated-values-text", {"public.text"}},
    {"public.rtf", {"public.text"}},
    {"public.html", {"public.text"}},
    {"public.xml", {"public.text"}},
    {"public.json", {"public.text"}},
    {"public.image", {"public.data", "public.content"}},
    {"public.jpeg", {"public.image"}},
    {"public.png", {"public.image"}},
    {"com.compuserve.gif", {"public.image"}},
    {"public.tiff", {"public.image"}},
    {"com.microsoft.bmp", {"public.image"}},
    {"com.microsoft.ico", {"public.image"}},
    {"com.apple.icns", {"public.image"}},
    {"public.heif-standard", {"public.image"}},
    {"public.heic", {"public.heif-standard"}},
    {"public.heif", {"public.heif-standard"}},
    {"org.webmproject.webp", {"public.image"}},
    {"com.adobe.photoshop-image", {"public.image"}},
    {"public.svg-image", {"public.image", "public.xml"}},
    {"public.camera-raw-image", {"public.image"}},
    {"com.canon.cr2-raw-image", {"public.camera-raw-image"}},
    {"com.nikon.raw-image", {"public.camera-raw-image"}},
    {"com.adobe.raw-image", {"public.camera-raw-image"}},
    {"public.audiovisual-content", {"public.data", "public.content"}},
    {"public.audio", {"public.audiovisual-content"}},
    {"public.movie", {"public.audiovisual-content"}},
    {"public.mp3", {"public.audio"}},
    {"public.mpeg-4-audio", {"public.mpeg-4", "public.audio"}},
    {"com.apple.m4a-audio", {"public.mpeg-4-audio"}},
    {"com.apple.protected-mpeg-4-audio-b", {"public.audio"}},
    {"public.aac-audio", {"public.audio"}},
    {"com.microsoft.waveform-audio", {"public.audio"}},
    {"public.aiff-audio", {"public.audio"}},
    {"public.aifc-audio", {"public.audio"}},
    {"com.apple.coreaudio-format", {"public.audio"}},
    {"org.xiph.flac", {"public.audio"}},
    {"org.xiph.ogg-audio", {"public.audio"}},
    {"org.xiph.opus", {"public.audio"}},
    {"com.microsoft.windows-media-wma", {"public.audio"}},
    {"public.midi-audio", {"public.audio"}},
    {"public.video", {"public.movie"}},
    {"com.apple.quicktime-movie", {"public.movie"}},
    {"public.mpeg-4", {"public.movie"}},
    {"com.apple.m4v-video", {"public.mpeg-4"}},
    {"public.mpeg", {"public.movie"}},
    {"public.mpeg-2-video", {"public.mpeg", "public.video"}},
    {"public.avi", {"public.movie"}},
    {"org.matroska.mkv", {"public.movie"}},
    {"org.webmproject.webm", {"public.movie"}},
    {"com.microsoft.windows-media-wmv", {"public.movie"}},
    {"public.3gpp", {"public.movie"}},
    {"com.adobe.flash.video", {"public.movie"}},
    {"com.adobe.pdf", {"public.data", "public.composite-content"}},
    {"com.microsoft.word.doc", {"public.data", "public.composite-content"}},
    {"org.openxmlformats.wordprocessingml.document", {"public.data", "public.composite-content"}},
    {"com.microsoft.excel.xls", {"public.data", "public.composite-content"}},
    {"org.openxmlformats.spreadsheetml.sheet", {"public.data", "public.composite-content"}},
    {"com.microsoft.powerpoint.ppt", {"public.data", "public.composite-content"}},
    {"org.openxmlformats.presentationml.presentation", {"public.data", "public.composite-content"}},
    {"org.oasis-open.opendocument.text", {"public.data", "public.composite-content"}},
    {"org.oasis-open.opendocument.spreadsheet", {"public.data", "public.composite-content"}},
    {"org.oasis-open.opendocument.presentation", {"public.data", "public.composite-content"}},
    {"com.apple.iwork.pages.sffpages", {"public.data", "public.composite-content"}},
    {"com.apple.iwork.numbers.sffnumbers", {"public.data", "public.composite-content"}},
    {"com.apple.iwork.keynote.sffkey", {"public.data", "public.composite-content"}},
    {"org.idpf.epub-container", {"public.data", "public.composite-content"}},
    {"public.archive", {"public.data"}},
    {"public.zip-archive", {"public.archive"}},
    {"org.gnu.gnu-zip-archive", {"public.archive"}},
    {"org.gnu.gnu-zip-tar-archive", {"org.gnu.gnu-zip-archive"}},
    {"public.tar-archive", {"public.archive"}},
    {"public.bzip2-archive", {"public.archive"}},
    {"org.tukaani.xz-archive", {"public.archive"}},
    {"org.7-zip.7-zip-archive", {"public.archive"}},
    {"com.rarlab.rar-archive", {"public.archive"}},
    {"public.cpio-archive", {"public.archive"}},
    {"public.disk-image", {"public.archive"}},
    {"com.apple.disk-image-udif", {"public.disk-image"}},
    {"public.iso-image", {"public.disk-image"}},
};

// Builds a map from each type to its direct parents on the first call. The empty strings that pad
// the fixed three-place array are dropped, so the row {"public.data", {"public.item"}} yields the
// vector ["public.item"]. The views point at string literals in the constexpr table, which live as
// long as the program.
const std::unordered_map<std::string_view, std::vector<std::string_view>>& parentsByType() {
  static const auto parents = [] {
    std::unordered_map<std::string_view, std::vector<std::string_view>> map;
    for (const Conformance& entry : kConformanceGraph) {
      // map[] inserts an empty vector for a new type, so a row with no non-empty parents still
      // gets a key; its search simply ends there.
      std::vector<std::string_view>& parents = map[entry.type];
      for (const std::string_view parent : entry.parents) {
        if (!parent.empty()) {
          parents.push_back(parent);
        }
      }
    }
    return map;
  }();
  return parents;
}

// Types that appear only as parents, such as "public.item", have no key in the map built above;
// conformsTo stops climbing when it reaches them.
const std::unordered_map<std::string_view, std::string_view>& typesByExtension() {
  static const auto types = [] {
    std::unordered_map<std::string_view, std::string_view> map;
    for (const TypeByExtension& entry : kExtensionTable) {
      // emplace keeps the first row on a duplicate extension; the table has none, so the order of
      // rows does not matter.
      map.emplace(entry.extension, entry.type);
    }
    return map;
  }();
  return types;
}

// The text after the last dot, when the dot is neither the first nor the last character.
std::string_view extensionOf(std::string_view fileName) {
  // Examples: "photo.JPG" gives "JPG"; ".bashrc" gives empty because the dot is first; "name."
  // gives empty; "backup.tar.gz" gives "gz", so it maps to the gzip archive type and not to the
  // tgz one.
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == fileName.size()) {
    return {};
  }
  return fileName.substr(dot + 1);
}

// Only `text` is lowered, so `lowerCase` must already be lower case. The four-iterator std::equal
// returns false when the lengths differ, so an empty extension never matches.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase) {
  return std::equal(
      text.begin(), text.end(), lowerCase.begin(), lowerCase.end(),
      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Extensions longer than this are in no table, so they need no lower-casing.
constexpr std::size_t kLongestExtension = 16;

} // namespace

// Directories and links are decided before the extension table is consulted. Regular files, other
// items and items of unknown kind all go through the table.
std::string LinuxTypeIdentifiers::typeIdentifier(std::string_view fileName, ItemKind kind) const {
  const std::string_view extension = extensionOf(fileName);
  switch (kind) {
  case ItemKind::directory:
    // "Tools.APP" gives the application bundle type and "Mine.photoslibrary" gives the photos
    // library type. Any other directory is a plain folder, whatever its extension; "pics.jpg" as a
    // directory is still a folder.
    if (equalsIgnoringCase(extension, "app")) {
      return std::string(uti::applicationBundle);
    }
    return std::string(equalsIgnoringCase(extension, "photoslibrary") ? uti::photosLibrary
                                                                      : uti::folder);
  case ItemKind::symbolicLink:
    // A link's extension is ignored: "a.png" as a link is never an image.
    return std::string(uti::symbolicLink);
  case ItemKind::regularFile:
  case ItemKind::other:
  case ItemKind::none:
    break;
  }
  // This check also bounds the copy below: `lowered` holds exactly kLongestExtension chars, so a
  // longer extension would overrun it. Both cases end on the generic data type without a lookup.
  if (extension.empty() || extension.size() > kLongestExtension) {
    return std::string(uti::data);
  }
  // The fixed buffer avoids allocating. It is not null-terminated; the view below takes its length
  // from `extension`.
  std::array<char, kLongestExtension> lowered{};
  std::transform(extension.begin(), extension.end(), lowered.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  const auto& types = typesByExtension();
  // Example: "Photo.JPeG" is lowered to "jpeg" and found as "public.jpeg". "notes.xyz" is lowered
  // to "xyz", is not in the map and yields the data type.
  const auto found = types.find(std::string_view(lowered.data(), extension.size()));
  return std::string(found == types.end() ? uti::data : found->second);
}

bool LinuxTypeIdentifiers::conformsTo(std::string_view type, std::string_view parent) const {
  // Identical strings conform even when neither is in the graph, so an unknown type still conforms
  // to itself.
  if (type == parent) {
    return true;
  }
  const auto& parents = parentsByType();
  // A depth-first search over direct parents on an explicit stack, with no visited set. A type
  // reachable by two routes is examined once per route; for example, "public.data" is reached from
  // "public.svg-image" both through "public.image" and through "public.xml".
  std::vector<std::string_view> pending{type};
  while (!pending.empty()) {
    const std::string_view current = pending.back();
    pending.pop_back();
    const auto found = parents.find(current);
    // A type with no row has no parents to climb, so this branch is skipped, for example on
    // reaching "public.item" or on an unknown string.
    if (found == parents.end()) {
      continue;
    }
    for (const std::string_view next : found->second) {
      // Testing each parent as it is pushed, not when it is popped, returns on the first match.
      // Trace for ("public.svg-image", "public.text"): svg pushes image and xml, then xml is
      // popped and its parent "public.text" matches.
      if (next == parent) {
        return true;
      }
      pending.push_back(next);
    }
  }
  // Reached when `parent` is not an ancestor. For example, ("public.folder", "public.data") climbs
  // folder, then directory, then item, and ends here.
  return false;
}

} // namespace lmr::platform
