#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace lmr::test {

// A chain of `depth` folders, each named "d" and holding the next, made in the existing folder
// `top` one level at a time relative to a descriptor (a path that deep cannot be named whole).
// Each is given to `owner` and `group` unless they are -1. `eachLevel`, when given, is called
// with the descriptor and the level of every folder of the chain, `top` (0) to the deepest
// (`depth`), once that folder holds the next. Fails the test when a level cannot be made.
void makeFolderChain(const std::string& top, int depth, uid_t owner = static_cast<uid_t>(-1),
                     gid_t group = static_cast<gid_t>(-1),
                     const std::function<void(int, int)>& eachLevel = {});

// How many levels of such a chain are left in `top` (0 when it holds no "d"); `atBottom`, when
// given, is called with the descriptor of the deepest folder.
int folderChainDepth(const std::string& top, const std::function<void(int)>& atBottom = {});

// Removes what is left of such a chain in `top` from its bottom up, holding one folder at a time,
// so that a test leaves nothing behind whatever the code it tests left (a recursive removal
// runs out of descriptors or stack on it). `clearLevel`, when given, is called with the
// descriptor of every folder, the deepest first and `top` last, to empty it of what is not the
// chain before the folder above removes it. Whether the whole chain went.
bool removeFolderChain(const std::string& top, const std::function<void(int)>& clearLevel = {});

} // namespace lmr::test
