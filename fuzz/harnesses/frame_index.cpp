// Frame index records of an archive's index.json (outside input: archives come from anywhere).
// A record read is written, read and written again to the same text.

#include "FuzzSupport.h"

#include <properties/GroupProperty.h>
#include <storage/vol_files/index/FrameIndex.h>
#include <storage/vol_files/index/FramesContentMap.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <json/value.h>

#include <stdexcept>

namespace {

template <typename Record>
void roundTrip(const zv::GroupProperty& group)
{
    QByteArray written;
    try {
        written = zv::propertyToByteArray(Record(group));
    } catch (const zv::Exception&) {
        return;
    } catch (const Json::Exception&) {
        return;
    } catch (const std::runtime_error&) {
        return; // a missing or mistyped key, named in the message
    } catch (const std::logic_error&) {
        return; // a child the record's readers refuse
    }
    const auto reread = zv::byteArrayToProperty(written);
    const auto* group2 = dynamic_cast<const zv::GroupProperty*>(reread.get());
    zv::fuzz::check(group2 != nullptr && zv::propertyToByteArray(Record(*group2)) == written,
                    "text after a round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::shared_ptr<zv::Property> property = zv::fuzz::readProperty(data, size);
    const auto* group = dynamic_cast<const zv::GroupProperty*>(property.get());
    if (group == nullptr)
        return 0;
    roundTrip<zv::storage::FrameIndex>(*group);
    roundTrip<zv::storage::FramesContentMap>(*group);
    return 0;
}
