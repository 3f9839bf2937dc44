#pragma once

#include <string>
#include <system_error>

namespace lmr {

// One error a big-file search met: where, and what. A root that does not exist is the error of
// domain "NSCocoaErrorDomain" with code 4 (no such file), as the target system reports it; every
// other is the errno value of the failing call, in the domain "NSPOSIXErrorDomain".
struct FileSearchError {
  static constexpr const char* cocoaDomain = "NSCocoaErrorDomain";
  static constexpr const char* posixDomain = "NSPOSIXErrorDomain";
  static constexpr int noSuchFileCode = 4;

  std::string domain;
  int code = 0;
  std::string path; // the file path the error is about (the NSFilePathErrorKey of its user info)
  std::string message;

  static FileSearchError noSuchFile(std::string path);
  static FileSearchError posix(std::string path, std::error_code error);

  bool operator==(const FileSearchError&) const = default;
  // "Error Domain=NSCocoaErrorDomain Code=4 "No such file" UserInfo={NSFilePathErrorKey=/x}"
  std::string description() const;
};

} // namespace lmr
