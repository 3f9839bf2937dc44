/*
 * Checks the file URL type against tables of cases: how paths are written as percent-encoded file
 * URL strings, which strings parse back and which are refused, and how components and extensions
 * are appended, split and removed. It also checks that equality, hashing and containment treat
 * paths that differ only by Unicode canonical equivalence as the same. Each table-driven loop
 * streams its input into the failure message so a failing row names itself. The round-trip test
 * ties fileURL, absoluteString and fromString together: what is written must parse back to the
 * same path and the same string.
 */
#include "platform/URL.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

namespace lmr {
namespace {

// Shared by the equality and pathRelativeTo tests: the two spellings differ in bytes, yet both
// must act as one path.
const std::string kPrecomposed = "/Users/Ren\xC3\xA9"; // "é" as one code point
const std::string kDecomposed = "/Users/Rene\xCC\x81"; // "e" + combining acute

TEST(URLTest, WritesPathsAsTheTargetSystemWritesFileURLs) {
  struct Case {
    std::string path;
    bool isDirectory;
    std::string expected;
  };
  const Case cases[] = {
      {"/Users/a b/Library/", false, "file:///Users/a%20b/Library/"},
      {"/Users/a b/Library", true, "file:///Users/a%20b/Library/"},
      {"/tmp/x", false, "file:///tmp/x"},
      {"/", false, "file:///"},
      {"/a//b///", false, "file:///a/b/"},
      {"/a%b?c#d", false, "file:///a%25b%3Fc%23d"},
      {"/caf\xC3\xA9", false, "file:///caf%C3%A9"},
      {"/a[b]{c}|\"<>\\^`", false, "file:///a%5Bb%5D%7Bc%7D%7C%22%3C%3E%5C%5E%60"},
      {"/keep-._~!$&'()*+,;=:@", false, "file:///keep-._~!$&'()*+,;=:@"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(URL::fileURL(c.path, c.isDirectory).absoluteString(), c.expected) << c.path;
  }
}

TEST(URLTest, RelativePathIsTakenFromTheWorkingDirectory) {
  // A relative path is resolved against the working directory, so only the leading slash and the
  // tail can be checked.
  const URL url = URL::fileURL("some/file");
  EXPECT_EQ(url.path().front(), '/');
  EXPECT_TRUE(url.path().ends_with("/some/file")) << url.path();
}

TEST(URLTest, ParsesFileURLStrings) {
  struct Case {
    std::string text;
    std::optional<std::string> path;
    bool isDirectory;
  };
  // A null path means fromString must refuse the text. The scheme is matched without regard to
  // case, lowercase hex is accepted, an empty host or "localhost" is accepted, any other host is
  // refused, and query and fragment are dropped. A decoded "%2F" becomes a separator. Raw spaces
  // or non-ASCII bytes, a truncated or non-hex escape, and "%00" are all refused.
  const Case cases[] = {
      {"file:///Users/a%20b/Library/", "/Users/a b/Library", true},
      {"file:///tmp/x", "/tmp/x", false},
      {"file:///", "/", true},
      {"file://localhost/tmp/x", "/tmp/x", false},
      {"FILE:///tmp/x", "/tmp/x", false},
      {"file:///caf%c3%a9", "/caf\xC3\xA9", false},
      {"file:///a?query#fragment", "/a", false},
      {"file:///a%2Fb", "/a/b", false},
      {"", std::nullopt, false},
      {"file://", std::nullopt, false},
      {"file:/tmp/x", std::nullopt, false},
      {"http:///tmp/x", std::nullopt, false},
      {"file://server/tmp/x", std::nullopt, false},
      {"file:///a b", std::nullopt, false},
      {"file:///caf\xC3\xA9", std::nullopt, false},
      {"file:///a%2", std::nullopt, false},
      {"file:///a%zz", std::nullopt, false},
      {"file:///a%00b", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::optional<URL> url = URL::fromString(c.text);
    ASSERT_EQ(url.has_value(), c.path.has_value()) << c.text;
    if (url) {
      EXPECT_EQ(url->path(), *c.path) << c.text;
      EXPECT_EQ(url->hasDirectoryPath(), c.isDirectory) << c.text;
    }
  }
}

TEST(URLTest, AbsoluteStringParsesBackToTheSameURL) {
  // These inputs cover escapes, control bytes, a byte that is not UTF-8, decomposed text and the
  // root, each written both as a file and as a directory.
  for (const std::string& path :
       {std::string("/a b/%41?#[]"), std::string("/\x01\x7F\xFF"), kDecomposed, std::string("/")}) {
    for (bool isDirectory : {false, true}) {
      const URL url = URL::fileURL(path, isDirectory);
      const std::optional<URL> parsed = URL::fromString(url.absoluteString());
      ASSERT_TRUE(parsed) << url.absoluteString();
      EXPECT_EQ(parsed->path(), url.path());
      // Comparing the strings as well as the paths makes the directory flag survive the round trip
      // too.
      EXPECT_EQ(parsed->absoluteString(), url.absoluteString());
    }
  }
}

TEST(URLTest, AppendsOneOrMoreComponents) {
  struct Case {
    std::string base;
    std::string piece;
    bool isDirectory;
    std::string expected;
  };
  // The result's trailing slash comes from the piece or from isDirectory, not from the base.
  // Slashes around and inside the piece collapse, an empty piece changes nothing, and "/" only
  // adds the trailing slash.
  const Case cases[] = {
      {"/Users/a/Library/", "Logs", false, "file:///Users/a/Library/Logs"},
      {"/Users/a/Library", "/Mail Downloads", true, "file:///Users/a/Library/Mail%20Downloads/"},
      {"/Users/a", "Library/Caches/", false, "file:///Users/a/Library/Caches/"},
      {"/Users", "//a//b//", false, "file:///Users/a/b/"},
      {"/", "tmp", false, "file:///tmp"},
      {"/Users/a", "", false, "file:///Users/a"},
      {"/Users/a", "/", false, "file:///Users/a/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(URL::fileURL(c.base).appendingPathComponent(c.piece, c.isDirectory).absoluteString(),
              c.expected)
        << c.base << " + " << c.piece;
  }
}

TEST(URLTest, ComponentsAndExtensions) {
  struct Case {
    std::string path;
    std::string last;
    std::string extension;
    std::string withoutExtension;
    std::string parent;
  };
  // The extension is taken only after the last dot of the last component. It is empty when that
  // dot starts or ends the name, so "/a.d/c" has none. The root is its own last component and its
  // own parent.
  const Case cases[] = {
      {"/a/b.txt", "b.txt", "txt", "/a/b", "/a"},
      {"/a/b.tar.gz", "b.tar.gz", "gz", "/a/b.tar", "/a"},
      {"/a/.hidden", ".hidden", "", "/a/.hidden", "/a"},
      {"/a/b.", "b.", "", "/a/b.", "/a"},
      {"/a.d/c", "c", "", "/a.d/c", "/a.d"},
      {"/a", "a", "", "/a", "/"},
      {"/", "/", "", "/", "/"},
  };
  for (const Case& c : cases) {
    const URL url = URL::fileURL(c.path);
    EXPECT_EQ(url.lastPathComponent(), c.last) << c.path;
    EXPECT_EQ(url.pathExtension(), c.extension) << c.path;
    EXPECT_EQ(url.deletingPathExtension().path(), c.withoutExtension) << c.path;
    EXPECT_EQ(url.deletingLastPathComponent().path(), c.parent) << c.path;
    // Removing the last component always yields a directory URL, even for the root.
    EXPECT_TRUE(url.deletingLastPathComponent().hasDirectoryPath()) << c.path;
  }
  EXPECT_EQ(URL::fileURL("/a/b").appendingPathExtension("lproj").absoluteString(),
            "file:///a/b.lproj");
  EXPECT_EQ(URL::fileURL("/a/b/").appendingPathExtension("app").absoluteString(),
            "file:///a/b.app/");
  EXPECT_EQ(URL::fileURL("/a/b").appendingPathExtension("").path(), "/a/b");
  // An extension that contains a slash is ignored, as an empty one is.
  EXPECT_EQ(URL::fileURL("/a/b").appendingPathExtension("x/y").path(), "/a/b");
}

TEST(URLTest, EqualityAndHashFollowCanonicalEquivalence) {
  const URL precomposed = URL::fileURL(kPrecomposed);
  const URL decomposed = URL::fileURL(kDecomposed, true);
  // The two URLs differ in their directory flag as well as their bytes, so equality disregards
  // both.
  EXPECT_EQ(precomposed, decomposed);
  EXPECT_EQ(precomposed.hash(), decomposed.hash());
  // Removing the accent makes a different path, so the comparison is not accent-insensitive.
  EXPECT_FALSE(precomposed == URL::fileURL("/Users/Rene"));

  // URLHash has to agree with ==, or lookups of the decomposed spelling would miss.
  std::unordered_set<URL, URLHash> set{precomposed};
  EXPECT_TRUE(set.contains(decomposed));
  EXPECT_TRUE(set.contains(URL::fromString("file:///Users/Rene%CC%81/").value()));
}

TEST(URLTest, PathRelativeToComparesWholeComponents) {
  struct Case {
    std::string path;
    std::string folder;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/var/root/Library", "/var/root", "Library"},
      {"/var/root/Library/Caches", "/var/root/", "Library/Caches"},
      {"/var/root", "/var/root", ""},
      {"/var/rootx/Library", "/var/root", std::nullopt},
      {"/var", "/var/root", std::nullopt},
      {"/private/var/root", "/var/root", std::nullopt},
      {"/x/y", "/", "x/y"},
      {kDecomposed + "/Library", kPrecomposed, "Library"},
  };
  for (const Case& c : cases) {
    // Components are compared whole, so "/var/rootx" is not inside "/var/root". The same path
    // gives an empty string, not null, and a trailing slash on the folder is ignored.
    EXPECT_EQ(URL::fileURL(c.path).pathRelativeTo(URL::fileURL(c.folder)), c.expected)
        << c.path << " in " << c.folder;
  }
  EXPECT_TRUE(URL::fileURL("/var/root/a").isInside(URL::fileURL("/var/root")));
  // A default-constructed URL is inside nothing, not even the root.
  EXPECT_FALSE(URL().isInside(URL::fileURL("/")));
}

} // namespace
} // namespace lmr
