#include "propstore/KeyValueStoreFactory.h"

#include "propstore/InMemoryStore.h"
#include "propstore/JsonStore.h"
#include "propstore/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <fmt/format.h>

namespace zv {

std::unique_ptr<IKeyValueStore> createKeyValueStore(KeyValueStoreType type, const VersionNumber& version)
{
    switch (type) {
    case KeyValueStoreType::InMemory:
        return std::make_unique<InMemoryStore>(version);
    case KeyValueStoreType::Json:
        return std::make_unique<JsonStore>(version);
    }
    const std::string message = fmt::format("Invalid type {}", static_cast<int>(type));
    property::logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

} // namespace zv
