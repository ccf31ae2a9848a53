#pragma once

#include <planedata/PlaneData.h>
#include <properties/GroupProperty.h>

#include <QMetaType>

#include <string>
#include <vector>

namespace zv::devices {

/// Development data: a named series of raw 8-bit images, all of one size, with free-form extra
/// values. A value record; copies share the image buffers as PlaneData does.
struct DevelData
{
    DevelData(const std::string& name, const std::vector<PlaneData<unsigned char>>& images, GroupProperty extraData);
    /// Only for Qt's meta-type system: logs and throws zv::LogicError.
    DevelData();
    DevelData(const DevelData&) = default;
    DevelData(DevelData&&) = default;
    DevelData& operator=(const DevelData&) = default;
    DevelData& operator=(DevelData&&) = default;
    ~DevelData() = default;

    std::string name;
    std::vector<PlaneData<unsigned char>> images;
    GroupProperty extraData;
};

} // namespace zv::devices

Q_DECLARE_METATYPE(zv::devices::DevelData)
