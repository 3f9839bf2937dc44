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
    const std::vector<MOScanGroup> purges = self->lmrData_->purgeHistory();
    const std::optional<Date> lastCompleteClean =
        self->lmrData_->getCleanHistory()->lastCompleteCleanDate;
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
                                      const nlohmann::json& params) {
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
  lmrQueue_->sync([&] {
    QLog("Enter lmrQueue sync");
    lmrData_->addEvent(created, required[0], required[1], required[2], eventValue);
  });
  QLog("Exit after lmrQueue sync ");
}

} // namespace lmr
