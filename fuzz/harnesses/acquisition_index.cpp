// The acquisition index of an archive's index.json (outside input: archives come from anywhere).
// An index read is written, read and written again to the same text; its stored computed values
// are read back without an archive.

#include "FuzzSupport.h"

#include <properties/GroupProperty.h>
#include <storage/vol_files/index/AcquisitionIndex.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <json/value.h>

#include <optional>
#include <stdexcept>

namespace {

std::optional<zv::storage::AcquisitionIndex> readIndex(const zv::GroupProperty& group)
{
    try {
        return zv::storage::AcquisitionIndex(group, nullptr);
    } catch (const zv::Exception&) {
    } catch (const Json::Exception&) {
    } catch (const std::runtime_error&) {
        // a missing or mistyped key, named in the message
    } catch (const std::logic_error&) {
        // a child the record's readers refuse, or a missing "computables"
    } catch (const std::bad_cast&) {
        // "computables" that is not a group
    }
    return std::nullopt;
}

void readComputables(const zv::storage::AcquisitionComputables& computables)
{
    // Without an archive a value that is not stored cannot be computed: LogicError; a stored one
    // of another type: bad_cast.
    const auto attempt = [](const auto& read) {
        try {
            read();
        } catch (const zv::LogicError&) {
        } catch (const std::bad_cast&) {
        }
    };
    attempt([&] { computables.hasRi(); });
    attempt([&] { computables.pendingFrames(); });
    attempt([&] { computables.availableChannels(); });
    attempt([&] { computables.globalRiMinimum(); });
    attempt([&] { computables.globalRiMaximum(); });
    attempt([&] { computables.voxelSize(); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::shared_ptr<zv::Property> property = zv::fuzz::readProperty(data, size);
    const auto* group = dynamic_cast<const zv::GroupProperty*>(property.get());
    if (group == nullptr)
        return 0;
    const auto index = readIndex(*group);
    if (!index)
        return 0;
    QByteArray written;
    try {
        written = zv::propertyToByteArray(*index);
    } catch (const zv::Exception&) {
        return 0;
    }
    const auto reread = zv::byteArrayToProperty(written);
    const auto* group2 = dynamic_cast<const zv::GroupProperty*>(reread.get());
    zv::fuzz::check(group2 != nullptr, "index text read back as a group");
    const zv::storage::AcquisitionIndex second(*group2, nullptr);
    zv::fuzz::check(zv::propertyToByteArray(second) == written, "text after a round trip");
    readComputables(second.computables());
    return 0;
}
