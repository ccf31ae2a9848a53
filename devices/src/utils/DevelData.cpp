#include "devices/utils/DevelData.h"

#include "devices/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <utility>

namespace zv::devices {

DevelData::DevelData(const std::string& name, const std::vector<PlaneData<unsigned char>>& images,
                     GroupProperty extraData)
    : name(name), images(images), extraData(std::move(extraData))
{
}

// The placeholder group needs a valid property name; the record is never used anyway.
DevelData::DevelData() : extraData(GroupProperty::Children(), "extra_data", std::string())
{
    logAndThrow<LogicError>(ZV_HERE,
                            "Don't construct a default DevelData: this constructor is there for Qt's MetaType system");
}

} // namespace zv::devices
