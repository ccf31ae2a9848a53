#pragma once

// A program written by a caller (the custom-acquisition language of the Python modules fills
// one): the main and stop actions and the set-up of the acquisition. A value its caller owns: a
// copy clones every action, and an acquisition runs clones of them, so one record can start
// several acquisitions. Built on any thread; registered as a meta-type.

#include "acquisition/procedures/AcquisitionAction.h"

#include <definitions/acquisition/SetupMetadata.h>

#include <QMetaType>

#include <memory>
#include <vector>

namespace zv::acquisition::procedure {

struct CustomAcquisitionParameters
{
    /// No limit, no actions, the set-up of a default settings record (no medium of RI 1.33, no
    /// autofocus, no channel, period and counts -1, refractive-index volumes at every visit).
    CustomAcquisitionParameters();
    CustomAcquisitionParameters(const SetupMetadata& settings, int iterationCountBeforeStop);
    CustomAcquisitionParameters(const CustomAcquisitionParameters& other);
    virtual ~CustomAcquisitionParameters();

    /// -1: no limit.
    int iterationCountBeforeStop;
    std::vector<std::unique_ptr<AcquisitionAction>> actions;
    /// Empty: a single FinishedAction.
    std::vector<std::unique_ptr<AcquisitionAction>> stopActions;
    SetupMetadata settings;
};

} // namespace zv::acquisition::procedure

Q_DECLARE_METATYPE(zv::acquisition::procedure::CustomAcquisitionParameters)
