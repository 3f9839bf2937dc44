/*
 * Handles two requests. getCleaningHistory reads the purge history, the pruned totals and the last
 * complete clean on lmrQueue, builds the reply there, and hands it to dataSyncQueue for sending.
 * reportEvent checks the event's parameters and applies a per-uid rate limit under
 * socketLockQueue. It then queues the insertion on lmrQueue without waiting for it.
 */
#include "daemon/CleanHistory.h"
#include "daemon/RequestHandlers.h"
#include "daemon/ServerContext.h"
#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "foundation/RemoteMessageMethod.h"
#include "models/WireValue.h"
#include "platform/JsonMember.h"
#include "sanitizers/MemorySanitizer.h"
#include "store/LMRData.h"

namespace lmr::requests {

using nlohmann::json;

void getCleaningHistory(ServerContext& context, const Request& request) {
  QLog("getCleaningHistory");
  context.lmrQueue->async([self = context.shared_from_this(), connection = request.connection,
                           pending = request.connection->awaitReply()] {
    std::vector<PurgeRunSummary> purges;
    std::map<std::string, std::int64_t> pruned;
    std::optional<Date> lastCompleteClean;
    // If the store cannot be used, the block returns and no reply is scheduled.
    if (!self->withStore([&](LMRData& data) {
          purges = data.purgeHistory();
          pruned = data.prunedPurgeBytes();
          lastCompleteClean = data.getCleanHistory()->lastCompleteCleanDate;
        })) {
      return;
    }
    // physicalMemory is called only when the history holds a Memory row.
    const std::vector<CleanHistory> table =
        cleanHistoryTable(purges, pruned, [] { return MemorySanitizer().totalBytes(); });
    auto reply = std::make_shared<const IPCMessage>(nlohmann::json{
        {RemoteMessageKey::method, rawValue(RemoteMessageMethod::cleaningHistory)},
        {RemoteMessageKey::parameters, cleaningHistoryParameters(table, lastCompleteClean)}});
    // Serialised here rather than on dataSyncQueue, which every client waits on.
    reply->text();
    self->dataSyncQueue->async(
        [connection, reply = std::move(reply)] { connection->scheduleResponse(reply); });
  });
}

void reportEvent(ServerContext& context, const Request& request) {
  namespace Key = RemoteMessageKey::Event;
  const json* parameters = jsonMember(request.message, RemoteMessageKey::parameters);
  if (parameters == nullptr || !parameters->is_object()) {
    QLog("Event dropped: it has no parameters dictionary");
    return;
  }
  // Taken before the hop to lmrQueue, so the stored time is when the request was handled, not when
  // the store got to it.
  const Date created = Date::now();
  std::vector<std::string> required;
  // The three values land in required in this order and reach addEvent in that order; any one
  // missing or not a string drops the whole event.
  for (const std::string_view key : {Key::action, Key::category, Key::name}) {
    const json* value = jsonMember(*parameters, key);
    if (value == nullptr || !value->is_string()) {
      QLog("Event dropped: its \"%@\" is missing or not a string", key);
      return;
    }
    required.push_back(value->get<std::string>());
  }
  const json* value = jsonMember(*parameters, Key::value);
  // An absent value becomes an empty string silently; a non-string one also becomes empty and is
  // logged.
  const std::string eventValue =
      value != nullptr && value->is_string() ? value->get<std::string>() : "";
  if (value != nullptr && !value->is_string()) {
    QLog("Event value dropped: not a string (%@), the event is stored with an empty value",
         wire::summary(*value));
  }
  std::size_t refusedInARow = 0;
  // Reached only by events that passed the checks above, so malformed events that were dropped do
  // not count against the limit.
  context.socketLockQueue->sync([&] {
    if (!context.eventRate.take(request.peer.uid, std::chrono::steady_clock::now())) {
      refusedInARow = context.eventRate.refusedInARow(request.peer.uid);
    }
  });
  if (refusedInARow > 0) {
    // Said at the first refusal of a streak: a loop must not fill the log either.
    if (refusedInARow == 1) {
      QLog("Events of uid %@ dropped: more than %@ a minute", request.peer.uid,
           ServerContext::eventsPerMinute);
    }
    return;
  }
  // Stored after the store's earlier work, without holding this queue meanwhile: a busy store
  // must not keep every other client waiting.
  context.lmrQueue->async([self = context.shared_from_this(), created,
                           required = std::move(required), eventValue] {
    QLog("Enter lmrQueue sync");
    self->withStore([&](LMRData& data) {
      data.addEvent(created, required[0], required[1], required[2], eventValue);
    });
    QLog("Exit after lmrQueue sync ");
  });
}

} // namespace lmr::requests
