/*
 * Assigns the image stored under the channel to out; if the map has no such channel, out keeps its
 * previous value.
 */
#include "algochain/proc/post_processing/ProcGetFluoImageFromMap.h"

namespace zv::algochain {

void ProcGetFluoImageFromMap::applyImpl(framedata::FluoImage* out, const FluoImagesMap* in,
                                        const FluoChannel& channel) const
{
    const auto found = in->constFind(channel);
    if (found != in->constEnd())
        *out = found.value();
}

} // namespace zv::algochain
