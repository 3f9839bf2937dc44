#pragma once

// The pieces of one log line: "<Main> File.cpp function[42]: message".

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace lmr::logging {

// "Main" on the process's main thread, "BG" on any other. Taken on the caller's thread.
std::string_view threadTag();

// The last path component of a source path; "Unknown file" when there is none (an empty path,
// a path of slashes only) or when the path is not valid UTF-8.
std::string fileNameOf(std::string_view path);

// The bare name of the function in a compiler's function signature ("start" for
// "void lmr::IPCConnection::start()"): return type, qualifiers, template arguments and
// parameters are dropped. Inside a lambda the name is that of the enclosing function, since
// that is what a reader of the log can find; operators keep their symbol ("operator==").
// A signature that cannot be read this way is given unchanged.
std::string bareFunctionName(std::string_view signature);

// "<tag> file function[line]: ".
std::string linePrefix(std::string_view tag, const std::source_location& site);

// Formats printf-style with pre-rendered arguments. "%@", "%s", and "%d", "%i", "%u" with an
// optional "l", "ll", "z" or "q" length each write the next argument's text; "%%" writes "%".
// A conversion left without an argument writes nothing; surplus arguments are ignored; any
// other "%" sequence is copied as it stands and takes no argument.
// The line with its control characters escaped, so that whatever a logged text holds (a key,
// a file name, a request) it stays one line and cannot pass for another: "\n", "\r" and "\t"
// by name, the other ASCII controls, DEL and the C1 controls (U+0080 to U+009F) as "\u{xx}".
std::string oneLine(std::string line);

std::string formatMessage(std::string_view format, const std::vector<std::string>& arguments);

} // namespace lmr::logging
