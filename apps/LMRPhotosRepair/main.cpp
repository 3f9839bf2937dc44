#include "photos/RepairProgram.h"

#if defined(__SANITIZE_ADDRESS__)
// The leak check at exit reads /proc, which the program no longer reaches once the library is its
// root: a sanitized build checks its memory use but not its leaks.
extern "C" int __lsan_is_turned_off() {
  return 1;
}
#endif

// Started by LMRd for one Photos library repair: see photos/RepairProgram.h.
int main() {
  return lmr::photos::serveRepairRequest();
}
