#pragma once

#include "store/EntityDescription.h"
#include "store/StoreContext.h"
#include "store/StoreFatal.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// How the store's operations turn a failure into a failed call or, for a fault of the program
// itself, the fatal end with its message.
namespace lmr::store {

// A store call that could not be carried out: the disk is full, the file is read-only or
// cannot be opened, an I/O error. Thrown out of LMRData once the call's changes are rolled back
// and the failure logged; the store stays usable, and the next call tries the file again.
// Callers catch it on the store's queue; it never leaves that queue.
class StoreFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Logs the failure and throws it.
[[noreturn]] void fail(const std::string& message);

// The entity of that name; a missing one is a fault of the program, and fatal.
inline const EntityDescription& requireEntity(std::string_view name) {
  const EntityDescription* entity = entityDescription(name);
  if (entity == nullptr) {
    fatal("Error creating entity description");
  }
  return *entity;
}

// Runs a change; on failure every change not yet saved is rolled back and the call fails with
// "Can't context save " and the reason.
template <class Body> auto saving(StoreContext& context, Body&& body) -> decltype(body()) {
  std::optional<std::string> failure;
  try {
    return body();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  context.rollback();
  fail("Can't context save " + *failure);
}

// Runs a fetch of the entity; on failure the call fails with "Can't read entity <name>: " and
// the reason.
template <class Body> auto reading(std::string_view entityName, Body&& body) -> decltype(body()) {
  std::optional<std::string> failure;
  try {
    return body();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  fail("Can't read entity " + std::string(entityName) + ": " + *failure);
}

} // namespace lmr::store
