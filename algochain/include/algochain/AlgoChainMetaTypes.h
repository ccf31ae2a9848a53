#pragma once

// The algorithm library's records as Qt meta-types, so that they travel in QVariants and queued
// signals between threads under every name the processing back-end and the stains manager use.

#include <algochain/StainProperties.h>
#include <algochain/Stainwise.h>
#include <algochain/parameters/Histogram.h>
#include <algochain/parameters/ValRange.h>

#include <boost/optional.hpp>

namespace zv {

/// Registers the histogram, ValRange<float2>, StainProperties, Stainwise and
/// boost::optional<Stainwise> records, each under its own name and every alias of it (one id per
/// record). Call before any of them is put into a QVariant or a queued connection; any thread;
/// repeating changes nothing.
void registerAlgoChainMetaTypes();

} // namespace zv
