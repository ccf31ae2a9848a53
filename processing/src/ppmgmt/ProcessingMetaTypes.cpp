/*
 * Registers the processing types with Qt by name, which queued connections need before they can
 * carry them.
 */
#include "processing/ppmgmt/ProcessingMetaTypes.h"

#include <algochain/parameters/ValRange.h>
#include <zvtools/ColorMap.h>

#include <QMetaObject>

#include <string>

namespace zv {

namespace {

template <typename T>
void registerThreeNames(const std::string& alias)
{
    // Qt looks a type up by the spelling in the signal's declaration, so each spelling needs its
    // own entry: StepIdentifier::IdPtr is also registered as processing::StepIdentifier::IdPtr and
    // as zv::processing::StepIdentifier::IdPtr.
    for (const std::string& name : {alias, "processing::" + alias, "zv::processing::" + alias}) {
        qRegisterMetaType<T>(QMetaObject::normalizedType(name.c_str()).constData());
    }
}

} // namespace

void registerProcessingMetaTypes()
{
    using processing::StepIdentifier;
    registerThreeNames<StepIdentifier::DefinedProcessing>("StepIdentifier::DefinedProcessing");
    registerThreeNames<StepIdentifier::IdPtr>("StepIdentifier::IdPtr");
    qRegisterMetaType<boost::any>("boost::any");
    // The stages' slots that queued connections may carry.
    qRegisterMetaType<const ColorMap*>("const zv::ColorMap*");
    qRegisterMetaType<algochain::parameters::ValRange<unsigned char>>("zv::algochain::parameters::ValRange<uchar>");
}

} // namespace zv
