/*
 * Checks LinuxTypeIdentifiers in two steps that classification relies on. typeIdentifier picks a
 * type name for an item from its kind and then from its file name's extension. conformsTo walks a
 * graph of parent types to tell whether one type falls under another. The last test ties the two
 * together, so every type the extension table hands out has a place in the graph.
 */
#include "platform/linux/LinuxTypeIdentifiers.h"

#include <gtest/gtest.h>

namespace lmr::platform {
namespace {

// One row: a file name, the kind of item it names, and the type expected for the pair.
struct TypeCase {
  const char* fileName;
  ItemKind kind;
  const char* type;
};

class TypeOfItem : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypeOfItem, FollowsKindThenExtensionIgnoringCase) {
  const TypeCase& c = GetParam();
  // A fresh LinuxTypeIdentifiers per row, so no row depends on another.
  EXPECT_EQ(LinuxTypeIdentifiers().typeIdentifier(c.fileName, c.kind), c.type) << c.fileName;
}

// Rows show the order of the checks: a symbolic link is public.symlink whatever its name; a
// directory is a folder unless its extension is .app or .photoslibrary in any case; any other item
// is typed by its last extension, matched in any case, so logs.tar.gz is a gzip archive. A name
// that is only a dot and an extension, one ending in a dot, one with no or an unknown extension,
// and a regular file ending in .app all give public.data.
INSTANTIATE_TEST_SUITE_P(
    Table, TypeOfItem,
    ::testing::Values(TypeCase{"photo.jpg", ItemKind::regularFile, "public.jpeg"},
                      TypeCase{"PHOTO.JPEG", ItemKind::regularFile, "public.jpeg"},
                      TypeCase{"shot.png", ItemKind::regularFile, "public.png"},
                      TypeCase{"song.Mp3", ItemKind::regularFile, "public.mp3"},
                      TypeCase{"clip.mov", ItemKind::regularFile, "com.apple.quicktime-movie"},
                      TypeCase{"clip.mp4", ItemKind::regularFile, "public.mpeg-4"},
                      TypeCase{"paper.pdf", ItemKind::regularFile, "com.adobe.pdf"},
                      TypeCase{"bundle.zip", ItemKind::regularFile, "public.zip-archive"},
                      TypeCase{"logs.tar.gz", ItemKind::regularFile, "org.gnu.gnu-zip-archive"},
                      TypeCase{"notes.unknownext", ItemKind::regularFile, "public.data"},
                      TypeCase{"Makefile", ItemKind::regularFile, "public.data"},
                      TypeCase{".jpg", ItemKind::regularFile, "public.data"},
                      TypeCase{"trailing.", ItemKind::regularFile, "public.data"},
                      TypeCase{"very.longextensionthatisinnotable", ItemKind::regularFile,
                               "public.data"},
                      TypeCase{"Photos", ItemKind::directory, "public.folder"},
                      TypeCase{"folder.jpg", ItemKind::directory, "public.folder"},
                      TypeCase{"Safari.app", ItemKind::directory, "com.apple.application-bundle"},
                      TypeCase{"Odd.APP", ItemKind::directory, "com.apple.application-bundle"},
                      TypeCase{"P.photoslibrary", ItemKind::directory, "com.apple.photos.library"},
                      TypeCase{"O.PhotosLibrary", ItemKind::directory, "com.apple.photos.library"},
                      TypeCase{"Safari.app", ItemKind::regularFile, "public.data"},
                      TypeCase{"link.jpg", ItemKind::symbolicLink, "public.symlink"},
                      TypeCase{"pipe.mp3", ItemKind::other, "public.mp3"}));

// One row: a type, a candidate parent, and whether the first should fall under the second.
struct ConformanceCase {
  const char* type;
  const char* parent;
  bool conforms;
};

class Conformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(Conformance, FollowsTheParentGraph) {
  const ConformanceCase& c = GetParam();
  EXPECT_EQ(LinuxTypeIdentifiers().conformsTo(c.type, c.parent), c.conforms)
      << c.type << " -> " << c.parent;
}

// Rows show that conformance goes up through several levels (jpeg is image, content, data and
// item) but never down from parent to child. Sibling branches do not meet: plain text is content
// but not composite content, and zip is archive but not content. Each type conforms to itself,
// even one the graph does not know, and such a type conforms to nothing else, not even
// public.item.
INSTANTIATE_TEST_SUITE_P(
    Table, Conformance,
    ::testing::Values(ConformanceCase{"public.jpeg", "public.image", true},
                      ConformanceCase{"public.jpeg", "public.content", true},
                      ConformanceCase{"public.jpeg", "public.data", true},
                      ConformanceCase{"public.jpeg", "public.item", true},
                      ConformanceCase{"public.jpeg", "public.audio", false},
                      ConformanceCase{"public.heic", "public.image", true},
                      ConformanceCase{"public.mp3", "public.audio", true},
                      ConformanceCase{"public.mp3", "public.audiovisual-content", true},
                      ConformanceCase{"public.mp3", "public.movie", false},
                      ConformanceCase{"com.apple.quicktime-movie", "public.movie", true},
                      ConformanceCase{"com.apple.quicktime-movie", "public.audio", false},
                      ConformanceCase{"public.mpeg-4", "public.movie", true},
                      ConformanceCase{"com.apple.m4a-audio", "public.audio", true},
                      ConformanceCase{"com.adobe.pdf", "public.composite-content", true},
                      ConformanceCase{"com.adobe.pdf", "public.content", true},
                      ConformanceCase{"com.adobe.pdf", "public.archive", false},
                      ConformanceCase{"public.plain-text", "public.content", true},
                      ConformanceCase{"public.plain-text", "public.composite-content", false},
                      ConformanceCase{"public.zip-archive", "public.archive", true},
                      ConformanceCase{"org.gnu.gnu-zip-archive", "public.archive", true},
                      ConformanceCase{"public.zip-archive", "public.content", false},
                      ConformanceCase{"com.apple.disk-image-udif", "public.archive", true},
                      ConformanceCase{"public.data", "public.item", true},
                      ConformanceCase{"public.data", "public.content", false},
                      ConformanceCase{"public.folder", "public.item", true},
                      ConformanceCase{"public.folder", "public.data", false},
                      ConformanceCase{"com.apple.application-bundle", "com.apple.package", true},
                      ConformanceCase{"com.apple.application-bundle", "public.item", true},
                      ConformanceCase{"com.apple.photos.library", "com.apple.package", true},
                      ConformanceCase{"public.symlink", "public.item", true},
                      ConformanceCase{"public.image", "public.jpeg", false},
                      ConformanceCase{"public.image", "public.image", true},
                      ConformanceCase{"com.example.unknown", "com.example.unknown", true},
                      ConformanceCase{"com.example.unknown", "public.item", false}));

// Every type the extension table hands out must be placed in the graph, or classification
// would treat it as unknown.
TEST(TypeIdentifiers, EveryTypedFileConformsToData) {
  // One instance serves both calls: the type it assigns is fed straight back into its own graph.
  const LinuxTypeIdentifiers types;
  for (const char* name :
       {"a.jpg", "a.png", "a.gif",  "a.tiff", "a.heic", "a.webp",  "a.psd", "a.cr2", "a.mp3",
        "a.m4a", "a.wav", "a.flac", "a.ogg",  "a.mov",  "a.mp4",   "a.m4v", "a.avi", "a.mkv",
        "a.pdf", "a.txt", "a.doc",  "a.docx", "a.xlsx", "a.pages", "a.zip", "a.gz",  "a.tgz",
        "a.tar", "a.bz2", "a.7z",   "a.rar",  "a.dmg",  "a.iso",   "a.svg", "a.md",  "a.epub"}) {
    // Each name is typed as a regular file, so only the extension decides, and the result must sit
    // under public.data.
    EXPECT_TRUE(types.conformsTo(types.typeIdentifier(name, ItemKind::regularFile), "public.data"))
        << name;
  }
}

} // namespace
} // namespace lmr::platform
