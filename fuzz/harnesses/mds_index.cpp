// The newer index.json form: metadata sets, the acquisition's and a frame's index, and the path
// texts of file records (outside input: archives come from anywhere). The first byte picks the
// reader. What is read is written and read again to the same text; jsoncpp's own exceptions
// must never come out of a reader.

#include "FuzzSupport.h"

#include <storage/vol_files/mds/MdsSerializer.h>
#include <storage/vol_files/mds/index/ImplAcquisitionIndex.h>
#include <storage/vol_files/mds/index/ImplFrameIndex.h>
#include <storage/vol_files/mds/index/PathWrapper.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <stdexcept>
#include <string>

namespace {

using namespace zv::storage::mds;

/// Runs a reader; false when it refuses the input with an error it documents.
template <typename Read>
bool accepted(Read read)
{
    try {
        read();
    } catch (const zv::Exception&) {
        return false;
    } catch (const std::invalid_argument&) {
        return false; // a missing annotation domain
    } catch (const std::runtime_error&) {
        return false; // text that is not JSON, an invalid identifier
    }
    return true;
}

void checkSet(const zv::MetaDataSet& set)
{
    // The writer replaces malformed UTF-8 (two such keys may become one), so the text is
    // compared from its first rewrite on.
    const std::string written = MdsSerializer::toString(MdsSerializer::fromString(MdsSerializer::toString(set)));
    zv::fuzz::check(MdsSerializer::toString(MdsSerializer::fromString(written)) == written,
                    "metadata set after a round trip");
}

void checkIndex(const AbstractIndex& index)
{
    // Texts, not values, are compared (a NaN read from a real is equal to nothing), from the
    // first rewrite on, as for a metadata set.
    const auto rewrite = [](const std::string& text) {
        return zv::writeToString(*Annotations(zv::parseFromString(text)).toJsonValue(), false);
    };
    const std::string annotations = rewrite(zv::writeToString(*index.annotations().toJsonValue(), false));
    zv::fuzz::check(rewrite(annotations) == annotations, "annotations after a round trip");
    for (const auto& file : index.files()) {
        zv::fuzz::check(&file.index() == &index, "file record bound to another index");
        const auto json = file.toJsonValue();
        const std::string written = zv::writeToString(*json, false);
        zv::fuzz::check(zv::writeToString(*AcquiredFile(*json, index).toJsonValue(), false) == written,
                        "file record after a round trip");
    }
}

void readSet(const QByteArray& file)
{
    zv::MetaDataSet set;
    if (accepted([&] { set = MdsSerializer::fromString(file.toStdString()); }))
        checkSet(set);
}

void readAcquisition(const QByteArray& file)
{
    Json::Value json;
    if (!accepted([&] { json = zv::parseFromString(file.toStdString()); }))
        return;
    accepted([&] {
        const ImplAcquisitionIndex index(json);
        const ImplAcquisitionIndex copy(index);
        zv::fuzz::check(copy.frames() == index.frames() && copy.version() == index.version(), "copied index");
        checkIndex(copy);
    });
}

void readFrame(const QByteArray& file)
{
    accepted([&] {
        ImplFrameIndex index = ImplFrameIndex::fromJson(file.toStdString());
        const ImplFrameIndex moved(std::move(index));
        checkIndex(moved);
    });
}

void readPath(const QByteArray& file)
{
    PathWrapper path;
    if (accepted([&] { path = PathWrapper::fromString(file.toStdString()); }))
        zv::fuzz::check(PathWrapper::fromString(path.str()) == path, "path after a round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zv::fuzz::pickReader(data, size, {readSet, readAcquisition, readFrame, readPath});
    return 0;
}
