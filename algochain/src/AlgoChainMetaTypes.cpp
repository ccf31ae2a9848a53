#include "algochain/AlgoChainMetaTypes.h"

#include <QMetaObject>
#include <QMetaType>

#include <initializer_list>

namespace zv {

namespace {

/// Each name is normalised first; one that differs from the type's own name becomes its alias.
template <typename T>
void registerNames(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        qRegisterMetaType<T>(QMetaObject::normalizedType(name).constData());
}

} // namespace

void registerAlgoChainMetaTypes()
{
    // The back-end's stored chain descriptions name these records exactly so, including the
    // names without "::" after "parameters".
    registerNames<algochain::parameters::Histogram>(
        {"Histogram", "processing::Histogram", "zv::processing::Histogram", "zv::processing::parametersHistogram"});
    registerNames<algochain::parameters::ValRange<float2>>({"ValRange<cuComplex>", "processing::ValRange<cuComplex>",
                                                            "zv::processing::ValRange<cuComplex>",
                                                            "zv::processing::parametersValRange<cuComplex>"});
    registerNames<StainProperties>(
        {"StainProperties", "processing::StainProperties", "zv::processing::StainProperties"});
    registerNames<Stainwise>({"Stainwise", "processing::Stainwise", "zv::processing::Stainwise"});
    registerNames<boost::optional<Stainwise>>({"boost::optional<Stainwise>"});
}

} // namespace zv
