#include "storage/vol_files/mds/metadatasets/HoloStackMetaDataSet.h"

#include "SetMsec.h"

#include <definitions/BandPass1024.h>

namespace zv::storage::mds {

annotations::HoloStack HoloStackMetaDataSet::toHoloStack() const
{
    const auto bandPass = array<double>("bandPass", 3);
    const annotations::Annotations base = annotationsAtSetMsec(get<std::string>("setMsec"));
    return annotations::HoloStack(BandPass1024(bandPass[0], bandPass[1], bandPass[2], "BandPass"), base);
}

} // namespace zv::storage::mds
