/*
 * Counts what one scan or purge request names (modules, their sub-modules, and the keys under each
 * sub-module's "sections") and compares the totals with the caps of the header. A scan counts its
 * "parameters" object as one module, while a purge counts each element of the array under
 * "modules". Parts of another shape add nothing past the module itself. The first cap that is
 * exceeded, checked in the order modules, sub-modules, keys, gives the refusal text.
 */
#include "daemon/CleaningRequestSize.h"

#include "foundation/RemoteMessageKey.h"
#include "platform/JsonMember.h"

namespace lmr {

namespace {

using nlohmann::json;

struct NamedCounts {
  std::size_t modules = 0;
  std::size_t submodules = 0;
  std::size_t keys = 0;

  // Every element counts as a module, even one that is no object. Its sub-modules count only when
  // "submodules" is an array, and a sub-module's keys count only when "sections" is an array or an
  // object (an object's size is its member count). Example: 3 sub-modules whose sections hold 2, 5
  // and none add 1, 3 and 7.
  void addModule(const json& module) {
    ++modules;
    const json* list = module.is_object()
                           ? jsonMember(module, RemoteMessageKey::ScanResults::submodules)
                           : nullptr;
    if (list == nullptr || !list->is_array()) {
      return;
    }
    submodules += list->size();
    for (const json& submodule : *list) {
      const json* sections =
          submodule.is_object() ? jsonMember(submodule, RemoteMessageKey::Purge::sections) : nullptr;
      if (sections != nullptr && (sections->is_array() || sections->is_object())) {
        keys += sections->size();
      }
    }
  }

  std::expected<void, std::string> withinCaps() const {
    // Example: 65 modules give "it names 65 modules, more than 64".
    const auto over = [](std::size_t count, std::size_t cap, const char* what) {
      return std::unexpected("it names " + std::to_string(count) + " " + what + ", more than " +
                             std::to_string(cap));
    };
    if (modules > maxModulesPerRequest) {
      return over(modules, maxModulesPerRequest, "modules");
    }
    if (submodules > maxSubmodulesPerRequest) {
      return over(submodules, maxSubmodulesPerRequest, "sub-modules");
    }
    if (keys > maxKeysPerRequest) {
      return over(keys, maxKeysPerRequest, "keys");
    }
    return {};
  }
};

// Null when "parameters" is missing or no object, so both checks then count nothing.
const json* requestParameters(const json& request) {
  const json* parameters = jsonMember(request, RemoteMessageKey::parameters);
  return parameters != nullptr && parameters->is_object() ? parameters : nullptr;
}

} // namespace

std::expected<void, std::string> scanWithinSizeCaps(const json& request) {
  NamedCounts counts;
  if (const json* parameters = requestParameters(request)) {
    counts.addModule(*parameters);
  }
  return counts.withinCaps();
}

std::expected<void, std::string> purgeWithinSizeCaps(const json& request) {
  NamedCounts counts;
  const json* parameters = requestParameters(request);
  const json* modules =
      parameters != nullptr ? jsonMember(*parameters, RemoteMessageKey::Purge::modules) : nullptr;
  if (modules != nullptr && modules->is_array()) {
    for (const json& module : *modules) {
      counts.addModule(module);
    }
  }
  return counts.withinCaps();
}

} // namespace lmr
