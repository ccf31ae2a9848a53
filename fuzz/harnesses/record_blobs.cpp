// The blob decoders of the record database (outside input: .seg files come from anywhere).
// A decoded image or mask is encoded and decoded again to the same thing. A fluorescence record's
// page scale (the voxel in page pixels its page was stamped with) reads as two numbers a page can
// have or as none, and stamped again reads the same.

#include "FuzzSupport.h"

#include "src/sqlite3/statement/Utils.h"
#include "utils/FluoPageScale.h"

#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

namespace statement = zv::storage::statement;

const QByteArray& validAnnotations()
{
    static const QByteArray blob = statement::encodeAnnotations(
        zv::FluoAnnotations(zv::FluoParameters(zv::FluoChannel::DAPI, 1, zv::FluoParameters::Seconds(0.1), 1, 1,
                                               zv::DistanceMicrometres(0.0)),
                            zv::annotations::Annotations(zv::annotations::Annotations::Seconds(1.0))));
    return blob;
}

const QByteArray& planeBlob()
{
    static const QByteArray blob = statement::encodeAnnotations(zv::annotations::RIPlane(
        zv::annotations::RIVol(
            zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(1e-7)), 1, "water",
            zv::RIType(1.33), zv::RIType(1.3), zv::RIType(1.4), false, false, 1, 1.0,
            zv::annotations::Annotations(zv::annotations::Annotations::Seconds(1.0))),
        0));
    return blob;
}

void fluoImage(const QByteArray& file)
{
    statement::FluoFrame frame;
    try {
        frame = statement::decodeFluoImage(file, validAnnotations());
    } catch (const zv::RuntimeError&) {
        return; // "Corrupt blob: ..."
    }
    const auto again = statement::decodeFluoImage(statement::encodeFluoImage(frame), validAnnotations());
    const std::size_t count = std::size_t(frame.dims()[0]) * std::size_t(frame.dims()[1]);
    zv::fuzz::check(again.dims() == frame.dims() && std::equal(again.data(), again.data() + count, frame.data()),
                    "image after a round trip");
}

void mask(const QByteArray& file)
{
    if (file.size() < 4)
        return;
    const auto* head = reinterpret_cast<const unsigned char*>(file.constData());
    const std::int64_t height = head[0] | (head[1] << 8);
    const std::int64_t width = head[2] | (head[3] << 8);
    const QByteArray blob = file.mid(4);
    std::shared_ptr<statement::MaskArray> decoded;
    try {
        decoded = statement::decodeMask(blob.constData(), static_cast<int>(blob.size()), width, height);
    } catch (const zv::Exception&) {
        return; // "Corrupt blob: ..." or the incompatible size
    } catch (const std::logic_error&) {
        return; // a zero extent
    }
    zv::fuzz::check(statement::uncompress(statement::encodeMask(*decoded)) == statement::uncompress(blob),
                    "mask after a round trip");
}

void mipImage(const QByteArray& file)
{
    statement::MipFrame frame;
    try {
        auto [samples, shape] = statement::decompressFloatArray(file);
        frame = statement::MipFrame({int(shape[0]), int(shape[1])}, std::move(samples),
                                    zv::annotations::RIPlane(statement::decodeRIPlane(planeBlob())));
    } catch (const zv::RuntimeError&) {
        return; // "Corrupt blob: ..." or the float-array reader's refusal
    }
    const auto [image, annotations] = statement::encodeMip(frame);
    const auto again = statement::decodeMip(image, annotations);
    const std::size_t count = std::size_t(frame.dims()[0]) * std::size_t(frame.dims()[1]);
    zv::fuzz::check(again.dims() == frame.dims() && std::memcmp(again.data(), frame.data(), count * sizeof(float)) == 0,
                    "MIP after a round trip");
}

template <typename Decode>
void annotations(const QByteArray& file, Decode decode)
{
    try {
        const auto record = decode(file);
        (void)zv::propertyToByteArray(record);
    } catch (const zv::Exception&) {
        return;
    } catch (const Json::Exception&) {
        return;
    } catch (const std::runtime_error&) {
        return; // text that is no JSON, a missing or mistyped key
    } catch (const std::logic_error&) {
        return; // a child the record's readers refuse
    }
}

void checkPageScale(const zv::FluoAnnotations& record)
{
    const zv::framedata::FluoImage page({1, 1}, std::make_unique<unsigned char[]>(1), record);
    const auto voxel = zv::storage::voxelInPagePixels(page);
    if (!voxel)
        return;
    for (const double side : *voxel)
        zv::fuzz::check(std::isfinite(side) && side >= 1e-6 && side <= 65536.0, "page scale beyond a page's");
    const auto again = zv::storage::voxelInPagePixels(zv::storage::withVoxelInPagePixels(page, *voxel));
    zv::fuzz::check(again && *again == *voxel, "page scale after a second stamp");
}

void fluoAnnotations(const QByteArray& file)
{
    annotations(file, [](const QByteArray& blob) {
        zv::FluoAnnotations record = statement::decodeFluoAnnotations(blob);
        checkPageScale(record);
        return record;
    });
}

void planeAnnotations(const QByteArray& file)
{
    annotations(file, statement::decodeRIPlane);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zv::fuzz::pickReader(data, size, {fluoImage, mask, fluoAnnotations, planeAnnotations, mipImage});
    return 0;
}
