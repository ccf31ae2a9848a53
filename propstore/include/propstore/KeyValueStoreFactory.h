#pragma once

#include <propstore/IKeyValueStore.h>
#include <propstore/KeyValueStoreType.h>

#include <foundation/VersionNumber.h>

#include <memory>

namespace zv {

/// A new, empty store of the given type; zv::LogicError "Invalid type <n>" for any other value.
std::unique_ptr<IKeyValueStore> createKeyValueStore(KeyValueStoreType type, const VersionNumber& version);

} // namespace zv
