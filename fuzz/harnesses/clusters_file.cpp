// The clustering information a protocol's clustering step writes ("clusters.json"), read as
// loadClusteringInfoList reads it. A list read is written and read back equal (a parameter
// without name is not written, so it comes back as the default one).

#include "FuzzSupport.h"

#include <kelvo_analytics/ClusteringInfo.h>
#include <propstore/KeyValueStoreFactory.h>
#include <zvtools/Exception.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zv::kelvo_analytics;
    ClusteringInfoList list;
    try {
        auto store = zv::createKeyValueStore(zv::KeyValueStoreType::Json, zv::VersionNumber::currentVersion);
        store->read(zv::fuzz::text(data, size));
        if (!list.deserialise(*store))
            return 0;
    } catch (const zv::RuntimeError&) {
        return 0; // no JSON, or keys that are no UTF-8
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].parameter().name().value().empty())
            list[i].parameter() = InitialParameter();
    auto written = zv::createKeyValueStore(zv::KeyValueStoreType::Json, zv::VersionNumber::currentVersion);
    zv::fuzz::check(list.serialise(*written), "list written");
    auto reread = zv::createKeyValueStore(zv::KeyValueStoreType::Json, zv::VersionNumber::currentVersion);
    reread->read(written->toString());
    ClusteringInfoList again;
    zv::fuzz::check(again.deserialise(*reread), "written list read back");
    zv::fuzz::check(again == list, "list after a round trip");
    return 0;
}
