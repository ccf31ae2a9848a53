/*
 * Stores the voxel's size in a fluorescence page's annotations and reads it back. Both directions
 * use one group with two double children, so the names below must not change or stamps already
 * stored are no longer found. Writing does not check the range; a value outside it is noticed on
 * reading and then counts as no stamp.
 */
#include "FluoPageScale.h"

#include <framestore/annotations/FluoAnnotations.h>
#include <properties/NumericProperty.h>

#include <cmath>
#include <memory>
#include <string>

namespace zv::storage {

namespace {

const std::string STAMP_KEY = "voxel_in_page_pixels";
const std::string X_KEY = "x";
const std::string Y_KEY = "y";

using DoubleProperty = NumericProperty<double>;

constexpr double MIN_SCALE = 1e-6;
constexpr double MAX_SCALE = 65536.0;

std::optional<double> positive(const GroupProperty& stamp, const std::string& key)
{
    if (!stamp.hasChild(key))
        return std::nullopt;
    // The cast gives null for a child that is not a double property, which then counts as missing.
    const auto value = std::dynamic_pointer_cast<const DoubleProperty>(stamp.at(key));
    // A voxel of more pixels than any page holds, or of a vanishing part of one, is no scale: the
    // resampling's pixel arithmetic would leave the integers.
    if (!value || !std::isfinite(value->value()) || !(value->value() >= MIN_SCALE) || !(value->value() <= MAX_SCALE))
        return std::nullopt;
    return value->value();
}

} // namespace

framedata::FluoImage withVoxelInPagePixels(const framedata::FluoImage& page, const std::array<double, 2>& voxel)
{
    framedata::FluoImage stamped(page);
    auto stamp =
        std::make_shared<GroupProperty>(GroupProperty::Children{std::make_shared<DoubleProperty>(voxel[0], X_KEY, ""),
                                                                std::make_shared<DoubleProperty>(voxel[1], Y_KEY, "")},
                                        STAMP_KEY, "");
    FluoAnnotations& record = stamped.annotations();
    GroupProperty::Children children;
    // The other children keep their order and the new stamp goes last; without the skip, a page
    // stamped twice would hold two children of one name.
    for (const auto& child : record.value()) {
        if (child->name() != STAMP_KEY)
            children.push_back(child);
    }
    children.push_back(stamp);
    // The qualified call runs GroupProperty's own setValue, whatever FluoAnnotations declares
    // under that name.
    record.GroupProperty::setValue(children);
    return stamped;
}

std::optional<std::array<double, 2>> voxelInPagePixels(const framedata::FluoImage& page)
{
    const FluoAnnotations& record = page.annotations();
    if (!record.hasChild(STAMP_KEY))
        return std::nullopt;
    const auto stamp = std::dynamic_pointer_cast<const GroupProperty>(record.at(STAMP_KEY));
    if (!stamp)
        return std::nullopt;
    const auto x = positive(*stamp, X_KEY);
    const auto y = positive(*stamp, Y_KEY);
    // One usable number is not enough: x = 0.5 with y = 0 gives no scale, since 0 lies below
    // MIN_SCALE.
    if (!x || !y)
        return std::nullopt;
    return std::array<double, 2>{*x, *y};
}

} // namespace zv::storage
