#pragma once

#include <string_view>

namespace lmr::platform {

// libplist reads an XML list without recursion, but frees the tree it built recursively, and so
// ends the process on a list nested a few hundred thousand levels deep. Property lists come from
// users' files, so every XML list is scanned here before the library sees it: token by token as
// the library's reader goes (processing instructions, comments, the document type and its
// internal subset, quoted attribute values, the text of values with its comments and CDATA
// sections), without recursion and in constant memory, bounding the depth of every value the
// library would build by kMaximumPropertyListDepth; a NUL byte, which no XML document holds, is
// refused. Gives why `bytes` is refused, or nullptr when it may be handed to libplist.
const char* xmlPropertyListFault(std::string_view bytes);

} // namespace lmr::platform
