#pragma once

#include "daemon/RequestHandlers.h"
#include "daemon/RequestPolicy.h"
#include "foundation/RemoteMessageMethod.h"

namespace lmr {

// One method of the protocol: who may send it and what answers it. A new method is one more row
// of the table in RequestTable.cpp.
struct RequestRoute {
  RemoteMessageMethod method;
  // Checked by the dispatcher before the handler runs.
  PeerRule mayServe;
  RequestHandler handle;
};

// The row of the method.
const RequestRoute& routeOf(RemoteMessageMethod method);

} // namespace lmr
