#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace lmr {

// The name ending of an application bundle (case-sensitive: "Tool.APP" is none).
inline constexpr std::string_view appBundleExtension = ".app";

// The bundle identifiers, in lower case, of the applications that come with the operating
// system (61) and of our own application (the last). An application whose identifier, lower
// cased, equals one of them is never offered for removal, nor are its localisations.
inline constexpr std::array<std::string_view, 62> SystemApplicationsBundles{
    "com.apple.safari",
    "com.apple.mail",
    "com.apple.addressbook",
    "com.apple.cal",
    "com.apple.reminders",
    "com.apple.notes",
    "com.apple.maps",
    "com.apple.messages",
    "com.apple.facetime",
    "com.apple.photobooth",
    "com.apple.slideshow",
    "com.apple.gamecenter",
    "com.apple.mobilestore",
    "com.apple.ibooks",
    "com.apple.siriviewservice",
    "com.apple.appstore",
    "com.apple.preview",
    "com.apple.dictionary",
    "com.apple.calculator",
    "com.apple.imovie",
    "com.apple.activitymonitor",
    "com.apple.airport.airportutility",
    "com.apple.audio.audiomidisetup",
    "com.apple.automator",
    "com.apple.bootcampassistant",
    "com.apple.bluetoothfileexchange",
    "com.apple.chess",
    "com.apple.colorsyncutility",
    "com.apple.console",
    "com.apple.digitalcolormeter",
    "com.apple.diskutility",
    "com.apple.dvdplayer",
    "com.apple.fontbook",
    "com.apple.grab",
    "com.apple.grapher",
    "com.apple.imagecapture",
    "com.apple.ink",
    "com.apple.keychainaccess",
    "com.apple.quicktimeplayer",
    "com.apple.scripteditor",
    "com.apple.widget.stickies",
    "com.apple.systemprofiler",
    "com.apple.terminal",
    "com.apple.textedit",
    "com.apple.voiceoverutility",
    "com.apple.exposelauncher",
    "com.apple.launchpad.launcher",
    "com.apple.dashboardlauncher",
    "com.apple.systempreferences",
    "com.apple.quicktimeplayerx",
    "com.apple.backup.launcher",
    "com.apple.migrateassistant",
    "com.apple.image_capture",
    "com.apple.stickies",
    "com.apple.photos",
    "com.apple.scripteditor2",
    "com.apple.itunes",
    "com.apple.ibooksx",
    "com.apple.ical",
    "com.apple.ichat",
    "com.apple.siri.launcher",
    "com.northwick.lmr.lmr",
};

// Whether the lower-cased identifier is one of SystemApplicationsBundles: whole identifiers
// only, no prefix rule.
inline bool isSystemApplicationBundle(std::string_view lowerCasedIdentifier) {
  return std::find(SystemApplicationsBundles.begin(), SystemApplicationsBundles.end(),
                   lowerCasedIdentifier) != SystemApplicationsBundles.end();
}

// Bundle identifiers are ASCII: only A-Z change.
inline std::string asciiLowercased(std::string_view text) {
  std::string lowered(text);
  for (char& each : lowered) {
    if (each >= 'A' && each <= 'Z') {
      each = static_cast<char>(each - 'A' + 'a');
    }
  }
  return lowered;
}

} // namespace lmr
