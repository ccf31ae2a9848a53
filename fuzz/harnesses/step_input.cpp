// The input record of a protocol step ("input_file_list" with its projections and masks, in
// both projection forms). A record read is written, read and written again to the same text
// (an unknown time is NaN, which no comparison finds equal, so the texts are compared).

#include "FuzzSupport.h"

#include <kelvo_analytics/protocols/InputFileList.h>
#include <propstore/KeyValueStoreFactory.h>
#include <zvtools/Exception.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zv::kelvo_analytics::protocols;
    InputFileList list;
    try {
        auto store = zv::createKeyValueStore(zv::KeyValueStoreType::Json, zv::VersionNumber::currentVersion);
        store->read(zv::fuzz::text(data, size));
        if (!list.deserialise(*store))
            return 0;
    } catch (const zv::RuntimeError&) {
        return 0; // no JSON, or keys that are no UTF-8
    }
    auto written = zv::createKeyValueStore(zv::KeyValueStoreType::Json, zv::VersionNumber::currentVersion);
    zv::fuzz::check(list.serialise(*written), "record written");
    auto reread = zv::createKeyValueStore(zv::KeyValueStoreType::Json, zv::VersionNumber::currentVersion);
    reread->read(written->toString());
    InputFileList again;
    zv::fuzz::check(again.deserialise(*reread), "written record read back");
    auto rewritten = zv::createKeyValueStore(zv::KeyValueStoreType::Json, zv::VersionNumber::currentVersion);
    zv::fuzz::check(again.serialise(*rewritten), "record written again");
    zv::fuzz::check(rewritten->toString() == written->toString(), "text after a round trip");
    zv::fuzz::check(again.images().size() == list.images().size(), "projections after a round trip");
    for (std::size_t i = 0; i < list.images().size(); ++i)
        zv::fuzz::check(again.images()[i].version() == list.images()[i].version(),
                        "projection form after a round trip");
    return 0;
}
