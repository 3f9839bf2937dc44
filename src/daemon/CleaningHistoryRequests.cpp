#include "daemon/CleanHistory.h"
#include "daemon/RequestHandlers.h"
#include "daemon/ServerContext.h"
#include "foundation/QLog.h"
#include "foundation/RemoteMessageKey.h"
#include "foundation/RemoteMessageMethod.h"
#include "sanitizers/MemorySanitizer.h"
#include "store/LMRData.h"

namespace lmr::requests {

void getCleaningHistory(ServerContext& context, const Request& request) {
  QLog("getCleaningHistory");
  context.lmrQueue->async([self = context.shared_from_this(), connection = request.connection] {
    const std::vector<MOScanGroup> purges = self->lmrData->purgeHistory();
    const std::optional<Date> lastCompleteClean =
        self->lmrData->getCleanHistory()->lastCompleteCleanDate;
    const std::vector<CleanHistory> table =
        cleanHistoryTable(purges, [] { return MemorySanitizer().totalBytes(); });
    nlohmann::json reply = {
        {RemoteMessageKey::method, rawValue(RemoteMessageMethod::cleaningHistory)},
        {RemoteMessageKey::parameters, cleaningHistoryParameters(table, lastCompleteClean)}};
    self->dataSyncQueue->async(
        [connection, reply = std::move(reply)] { connection->scheduleResponse(reply); });
  });
}

void reportEvent(ServerContext& context, const Request& request) {
  namespace Key = RemoteMessageKey::Event;
  const auto parameters = request.message.find(RemoteMessageKey::parameters);
  if (parameters == request.message.end() || !parameters->is_object()) {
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
  context.lmrQueue->sync([&] {
    QLog("Enter lmrQueue sync");
    context.lmrData->addEvent(created, required[0], required[1], required[2], eventValue);
  });
  QLog("Exit after lmrQueue sync ");
}

} // namespace lmr::requests
