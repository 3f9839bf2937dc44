#pragma once

#include "platform/ItemKind.h"

#include <string>
#include <string_view>

namespace lmr::platform {

// Type identifiers as the target system writes them.
namespace uti {
inline constexpr std::string_view item = "public.item";
inline constexpr std::string_view data = "public.data";
inline constexpr std::string_view content = "public.content";
inline constexpr std::string_view compositeContent = "public.composite-content";
inline constexpr std::string_view image = "public.image";
inline constexpr std::string_view audiovisualContent = "public.audiovisual-content";
inline constexpr std::string_view audio = "public.audio";
inline constexpr std::string_view movie = "public.movie";
inline constexpr std::string_view archive = "public.archive";
inline constexpr std::string_view text = "public.text";
inline constexpr std::string_view folder = "public.folder";
inline constexpr std::string_view directory = "public.directory";
inline constexpr std::string_view package = "com.apple.package";
inline constexpr std::string_view applicationBundle = "com.apple.application-bundle";
inline constexpr std::string_view photosLibrary = "com.apple.photos.library";
inline constexpr std::string_view symbolicLink = "public.symlink";
} // namespace uti

// The type of a file and whether one type conforms to another.
class TypeIdentifiers {
public:
  virtual ~TypeIdentifiers() = default;

  // The type of an item named `fileName` (its last path component) of the given kind: a folder
  // is "public.folder", one whose name ends in ".app" (any letter case) an application bundle,
  // one whose name ends in ".photoslibrary" (any letter case) a Photos library package, a link
  // "public.symlink", and a file is typed by its extension, letter case ignored; anything
  // unknown is "public.data".
  virtual std::string typeIdentifier(std::string_view fileName, ItemKind kind) const = 0;

  // Whether `type` is `parent` or descends from it. Unknown types conform only to themselves.
  virtual bool conformsTo(std::string_view type, std::string_view parent) const = 0;
};

} // namespace lmr::platform
