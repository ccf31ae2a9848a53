/*
 * Makes the library's value types known to Qt's meta-type system, which queued signal connections
 * look up at run time, so the function has to run before the first such connection carries one of
 * them.
 */
#include "zvtools/MetaTypes.h"

#include <boost/filesystem/path.hpp>
#include <spdlog/common.h>

namespace zv {

void registerZVToolsMetaTypes()
{
    using Plane = PlaneData<unsigned char>;

    qRegisterMetaType<ZVError>();
    // Qt's string lookup matches the exact spelling, so the short and the qualified spelling are
    // each registered as a name of the same type.
    qRegisterMetaType<ZVError>("ZVError");
    qRegisterMetaType<ZVError>("zv::ZVError");

    qRegisterMetaType<Plane>();
    qRegisterMetaType<Plane>("PlaneData<unsigned char>");
    qRegisterMetaType<Plane>("zv::PlaneData<unsigned char>");

    // Also registers the sequential-container conversion and mutable view.
    qRegisterMetaType<std::vector<Plane>>();
    qRegisterMetaType<std::vector<Plane>>("std::vector<PlaneData<unsigned char>>");

    qRegisterMetaType<const ColorMap*>();
    qRegisterMetaType<spdlog::level::level_enum>();
    qRegisterMetaType<boost::filesystem::path>();
    qRegisterMetaType<std::pair<QList<double>, QList<double>>>();

    qRegisterMetaType<std::vector<float>>();
    qRegisterMetaType<std::vector<float>>("std::vector<float>");
}

} // namespace zv
