#include "acquisition/AcquisitionMetaTypes.h"

#include <initializer_list>

namespace zv {

namespace {

template <typename T>
void registerNames(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        qRegisterMetaType<T>(QMetaObject::normalizedType(name).constData());
}

} // namespace

void registerAcquisitionMetaTypes()
{
    registerNames<acquisition::procedure::CustomAcquisitionParameters>(
        {"CustomAcquisitionParameters", "acquisition::CustomAcquisitionParameters",
         "zv::acquisition::CustomAcquisitionParameters"});
    registerNames<FocusMap>({"FocusMap", "zv::FocusMap"});
}

} // namespace zv
