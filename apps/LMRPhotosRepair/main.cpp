#include "photos/RepairProgram.h"

// Started by LMRd for one Photos library repair: see photos/RepairProgram.h.
int main() {
  return lmr::photos::serveRepairRequest();
}
