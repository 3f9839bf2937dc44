// The localisation scan and the applications scan (with its leftovers) of a warm tree against
// `du -s --apparent-size -B1` over the folders each walks.
//
//   bench_localisations_apps [bundles] [libraryFiles] [runs]
//                                         (defaults: 500 bundles, 100000 files, 7 runs)
//
// Builds a macOS-like root under $TMPDIR (or /tmp): `bundles` application bundles in
// /Applications, each with 30 ".lproj" folders of two files, and `libraryFiles` files spread
// over the fourteen Library folders where applications leave files (the machine's seven and
// the user's seven), a third of them in folders named after the applications. The leftovers
// list names every application with two fragments. Each scan runs once to warm the caches,
// then each scan and du are timed `runs` times, alternating, and the medians of the per-run
// ratios are printed against their targets:
//   localisations: both localisation cleaners / du over the Library and application folders,
//                  target at most 0.6;
//   applications:  the applications scan / du over the fourteen Library folders, target at
//                  most 1.0 (also shown against du over those and the application folders).
// The tree is removed at the end. Files are sparse: their logical sizes vary, their blocks
// cost nothing.

#include "BenchSupport.h"
#include "foundation/DirectoryManager.h"
#include "platform/Bundle.h"
#include "platform/FileSystemRoot.h"
#include "platform/Platform.h"
#include "sanitizers/AppsLangsSanitizer.h"
#include "sanitizers/AppsSanitizer.h"
#include "sanitizers/SystemLangsSanitizer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "alice";
constexpr const char* kCodes[30] = {"fr", "de", "it", "es", "nl", "sv", "da", "nb", "ja", "ko",
                                    "zh", "ru", "pl", "pt", "fi", "el", "tr", "he", "ar", "cs",
                                    "hu", "ro", "sk", "uk", "hr", "th", "vi", "id", "ms", "ca"};
constexpr const char* kLibraryFolders[7] = {
    "Application Support", "Preferences",  "LaunchAgents",           "LaunchDaemons",
    "PreferencePanes",     "StartupItems", "Saved Application State"};

void sparseFile(const std::string& path, long size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, size) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  close(fd);
}

std::string appName(long index) {
  return "App" + std::to_string(index);
}

void buildBundles(const std::string& root, long bundles) {
  for (long index = 0; index < bundles; ++index) {
    const std::string bundle = root + "/Applications/" + appName(index) + ".app/Contents";
    std::filesystem::create_directories(bundle + "/MacOS");
    sparseFile(bundle + "/MacOS/main", 100000 + index);
    std::ofstream(bundle + "/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.example.app"
        << index << "</string></dict></plist>\n";
    for (const char* code : kCodes) {
      const std::string folder = bundle + "/Resources/" + code + ".lproj";
      std::filesystem::create_directories(folder);
      sparseFile(folder + "/Localizable.strings", 2000 + index);
      sparseFile(folder + "/InfoPlist.strings", 300);
    }
  }
}

// Folders of 20 files each, in the fourteen Library folders; every third folder is named
// after an application (by its identifier or by its name), the others after nothing.
void buildLibrary(const std::string& root, long files, long bundles) {
  const std::string home = root + "/Users/" + kUser;
  long made = 0;
  for (long folder = 0; made < files; ++folder) {
    const std::string base =
        (folder % 2 == 0 ? root : home) + "/Library/" + kLibraryFolders[(folder / 2) % 7];
    std::string name;
    switch (folder % 3) {
    case 0:
      name = "com.example.app" + std::to_string(folder % bundles);
      break;
    case 1:
      name = appName(folder % bundles) + " Data";
      break;
    default:
      name = "org.unrelated.tool" + std::to_string(folder);
    }
    const std::string path = base + "/" + name + "/sub";
    std::filesystem::create_directories(path);
    for (int file = 0; file < 20 && made < files; ++file, ++made) {
      sparseFile(path + "/f" + std::to_string(file), (made * 7919) % 65536);
    }
  }
}

void writeLeftoversList(const std::string& bundle, long bundles) {
  std::filesystem::create_directories(bundle + "/Contents/Resources");
  std::ofstream list(bundle + "/Contents/Resources/leftoversApps.plist");
  list << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
  for (long index = 0; index < bundles; ++index) {
    list << "<key>" << appName(index) << "</key><array><string>com.example.app" << index
         << "/</string><string>~/Library/Application Support/" << appName(index)
         << " Data</string></array>\n";
  }
  list << "</dict></plist>\n";
}

class BenchBundle final : public lmr::platform::Bundle {
public:
  explicit BenchBundle(std::string folder) : folder_(std::move(folder)) {}
  std::optional<lmr::URL> bundleURL() const override { return lmr::URL::fileURL(folder_, true); }

private:
  std::string folder_;
};

double seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Runs du with an argument vector (no shell) over the folders; false when it fails.
bool runDu(const std::vector<std::string>& folders) {
  std::vector<std::string> arguments{"du", "-s", "--apparent-size", "-B1"};
  arguments.insert(arguments.end(), folders.begin(), folders.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "du", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

double timed(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return seconds(Clock::now() - start);
}

std::vector<std::string> paths(const std::vector<lmr::URL>& urls) {
  std::vector<std::string> result;
  for (const lmr::URL& url : urls) {
    if (std::filesystem::is_directory(url.path())) {
      result.push_back(url.path());
    }
  }
  return result;
}

struct Comparison {
  const char* name;
  std::function<std::uint64_t()> ours;
  std::vector<std::string> duFolders;
  double target;
  std::vector<double> ratios;
};

} // namespace

int main(int argc, char** argv) {
  const long bundles = argc > 1 ? std::atol(argv[1]) : 500;
  const long libraryFiles = argc > 2 ? std::atol(argv[2]) : 100000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
  if (bundles <= 0 || libraryFiles <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: %s [bundles] [libraryFiles] [runs]\n", argv[0]);
    return 2;
  }
  // The cleaners act for alice as a root daemon would, whoever runs the benchmark.
  setenv("LMR_LOGIN_NAME", "root", 1);
  const std::string root = lmr::bench::makeTemporaryFolder("lmr-bench-apps", 1);
  lmr::platform::FileSystemRoot::setForTesting(root);
  std::printf("building %ld bundles and %ld Library files under %s ...\n", bundles, libraryFiles,
              root.c_str());
  std::filesystem::create_directories(root + "/System/Library");
  std::filesystem::create_directories(root + "/Users/" + kUser + "/Applications");
  buildBundles(root, bundles);
  buildLibrary(root, libraryFiles, bundles);
  writeLeftoversList(root + "/bench.app", bundles);
  lmr::platform::Platform::current().bundle = std::make_shared<BenchBundle>(root + "/bench.app");

  std::vector<std::string> localisationFolders = paths(lmr::SystemLangsSanitizer(kUser).dirs);
  for (const std::string& folder : paths(lmr::AppsLangsSanitizer(kUser).dirs)) {
    localisationFolders.push_back(folder);
  }
  const std::vector<std::string> libraryFolders =
      paths(lmr::DirectoryManager::leftoversDirs(kUser));
  std::vector<std::string> applicationsAndLibrary = paths(lmr::AppsSanitizer(kUser).dirs);
  applicationsAndLibrary.insert(applicationsAndLibrary.end(), libraryFolders.begin(),
                                libraryFolders.end());

  const auto localisations = [] {
    lmr::SystemLangsSanitizer system(kUser);
    lmr::AppsLangsSanitizer applications(kUser);
    return system.langs(nullptr, {}).total + applications.langs(nullptr, {}).total;
  };
  const auto applications = [] {
    lmr::AppsSanitizer sanitizer(kUser);
    return sanitizer.apps(nullptr).total;
  };
  std::vector<Comparison> comparisons{
      {"localisations / du(Library and application folders)",
       localisations,
       localisationFolders,
       0.6,
       {}},
      {"applications / du(14 Library folders)", applications, libraryFolders, 1.0, {}},
      {"applications / du(application and 14 Library folders)",
       applications,
       applicationsAndLibrary,
       1.0,
       {}},
  };
  for (Comparison& each : comparisons) {
    const std::uint64_t bytes = each.ours();
    if (!runDu(each.duFolders)) {
      std::fprintf(stderr, "du failed\n");
      return 1;
    }
    std::printf("%s: %llu bytes found\n", each.name, static_cast<unsigned long long>(bytes));
  }
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  for (int run = 0; run < runs; ++run) {
    for (Comparison& each : comparisons) {
      const double ours = timed([&] { each.ours(); });
      const double du = timed([&] { runDu(each.duFolders); });
      each.ratios.push_back(ours / du);
      std::printf("run %d %s: ours %.1f ms, du %.1f ms, ratio %.3f\n", run + 1, each.name,
                  ours * 1000, du * 1000, each.ratios.back());
    }
  }
  for (const Comparison& each : comparisons) {
    const double median = lmr::bench::median(each.ratios);
    std::printf("median %s: %.3f (target at most %.1f: %s)\n", each.name, median, each.target,
                median <= each.target ? "met" : "NOT met");
  }
  std::error_code error;
  std::filesystem::remove_all(root, error);
  return 0;
}
