// The metric database of an analysis protocol (JSON text). A database read is stored in a new
// store and read back from its text with the same version and metrics.

#include "FuzzSupport.h"

#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <propstore/KeyValueStoreFactory.h>
#include <zvtools/Exception.h>

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<zv::MetricDatabase> database;
    std::string written;
    try {
        database.emplace(zv::MetricDatabase::loadMetricsDatabase(zv::fuzz::bytes(data, size)));
        auto store = zv::createKeyValueStore(zv::KeyValueStoreType::Json, zv::VersionNumber::currentVersion);
        database->serialise(*store);
        written = store->toString();
    } catch (const zv::Exception&) {
        return 0;
    }
    const zv::MetricDatabase reread = zv::MetricDatabase::loadMetricsDatabase(QByteArray::fromStdString(written));
    zv::fuzz::check(reread.dbVersion() == database->dbVersion(), "version after a round trip");
    zv::fuzz::check(reread.metrics().size() == database->metrics().size(), "metrics after a round trip");
    return 0;
}
