#pragma once

#include "store/EntityDescription.h"
#include "store/StoreFatal.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

// How the store's operations turn a failure into the fatal end with its message.
namespace lmr::store {

// The entity of that name; a missing one is fatal.
inline const EntityDescription& requireEntity(std::string_view name) {
  const EntityDescription* entity = entityDescription(name);
  if (entity == nullptr) {
    fatal("Error creating entity description");
  }
  return *entity;
}

// Runs a change; a failure is fatal as a failed save.
template <class Body> auto saving(Body&& body) -> decltype(body()) {
  std::optional<std::string> failure;
  try {
    return body();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  fatal("Can't context save " + *failure);
}

// Runs a fetch of the entity; a failure is fatal as a failed read.
template <class Body> auto reading(std::string_view entityName, Body&& body) -> decltype(body()) {
  std::optional<std::string> failure;
  try {
    return body();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  fatal("Can't read entity " + std::string(entityName) + ": " + *failure);
}

} // namespace lmr::store
