#include "daemon/CleanHistory.h"
#include "daemon/UnixSocketIPCServer.h"
#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "sanitizers/MemorySanitizer.h"
#include "store/LMRData.h"

namespace lmr {

void UnixSocketIPCServer::getCleaningHistory(const std::shared_ptr<IPCConnection>& connection) {
  QLog("getCleaningHistory");
  lmrQueue_->async([self = shared_from_this(), connection, pending = connection->awaitReply()] {
    std::vector<MOScanGroup> purges;
    std::optional<Date> lastCompleteClean;
    if (!self->withStore([&](LMRData& data) {
          purges = data.purgeHistory();
          lastCompleteClean = data.getCleanHistory()->lastCompleteCleanDate;
        })) {
      return;
    }
    const std::vector<CleanHistory> table =
        cleanHistoryTable(purges, [] { return MemorySanitizer().totalBytes(); });
    auto reply = std::make_shared<const IPCMessage>(nlohmann::json{
        {RemoteMessageKey::method, rawValue(RemoteMessageMethod::cleaningHistory)},
        {RemoteMessageKey::parameters, cleaningHistoryParameters(table, lastCompleteClean)}});
    // Serialised here rather than on dataSyncQueue, which every client waits on.
    reply->text();
    self->dataSyncQueue_->async(
        [connection, reply = std::move(reply)] { connection->scheduleResponse(reply); });
  });
}

void UnixSocketIPCServer::reportEvent(const std::shared_ptr<IPCConnection>& /*connection*/,
                                      const nlohmann::json& params, uid_t reportedBy) {
  namespace Key = RemoteMessageKey::Event;
  const auto parameters = params.find(RemoteMessageKey::parameters);
  if (parameters == params.end() || !parameters->is_object()) {
    return;
  }
  const Date created = Date::now();
  std::vector<std::string> required;
  for (const std::string_view key : {Key::action, Key::category, Key::name}) {
    const auto value = parameters->find(key);
    if (value == parameters->end() || !value->is_string()) {
      return;
    }
    required.push_back(value->get<std::string>());
  }
  const auto value = parameters->find(Key::value);
  const std::string eventValue =
      value != parameters->end() && value->is_string() ? value->get<std::string>() : "";
  std::size_t refusedInARow = 0;
  socketLockQueue_->sync([&] {
    if (!eventRate_.take(reportedBy, std::chrono::steady_clock::now())) {
      refusedInARow = eventRate_.refusedInARow(reportedBy);
    }
  });
  if (refusedInARow > 0) {
    if (refusedInARow == 1) {
      QLog("Events of uid %@ dropped: more than %@ a minute", reportedBy,
           UnixSocketIPCServer::eventsPerMinute);
    }
    return;
  }
  lmrQueue_->sync([&] {
    QLog("Enter lmrQueue sync");
    withStore([&](LMRData& data) {
      data.addEvent(created, required[0], required[1], required[2], eventValue);
    });
  });
  QLog("Exit after lmrQueue sync ");
}

} // namespace lmr
