#pragma once

// The checks of an acquisition request before it goes to the acquisition interface: something to
// acquire, a measurement at every time point, a period not shorter than the instrument allows,
// and enough free space for the archive. Only the first area of the settings is read.
//
// Any thread; the minimal period reads the application configuration file on each call.

#include "sarnikui/auxiliary/AcquisitionUI.h"

#include <acquisition/FocusMap.h>
#include <definitions/ZvModel.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/fluo/FluoChannel.h>
#include <zvtools/ZVError.h>

#include <boost/filesystem/path.hpp>

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace zv::sarnikui {

/// Seconds one time point needs at least.
using MinimalPeriodFunction = std::function<double(const AcquisitionSettings&)>;

/// The first failing rule's error: nothing to acquire, no measurement each time, too fast. A
/// ZVError thrown while the rules are evaluated is the result.
std::optional<ZVError> validateAcquisitionSettings(const AcquisitionSettings& settings,
                                                   const MinimalPeriodFunction& minimalPeriodOf);
std::optional<ZVError> validateAcquisitionSettings(const AcquisitionSettings& settings);

/// MissingDiskSpace when the volume of path holds less than the estimate; nothing for a manual
/// stop. Channels that never fire (fire-each 0 or less) count for nothing.
std::optional<ZVError> checkDiskSpace(const AcquisitionSettings& settings, const boost::filesystem::path& path,
                                      const FreeSpaceFunction& freeSpace);

/// Seconds: -1 for a single measurement; else (arm turn + 3.5 s), or with fluorescence channels
/// that base (only when the refractive index is taken) plus each channel's exposure + 0.1 s.
double minimalPeriod(const AcquisitionSettings& settings);

/// Refractive-index acquisitions of the whole run; empty for a manual stop or without them.
std::optional<int> riAcquisitionCount(const AcquisitionSettings& settings);
/// Fluorescence images of the whole run; empty for a manual stop.
std::optional<std::int64_t> fluoAcquisitionCount(const AcquisitionSettings& settings);
/// The focus handed with a request made here: one unknown place (well 2147483647, 2147483647,
/// the origin) with a zero focus.
FocusMap startFocusMap();
/// Each configured channel's fire-each; a later entry of a channel wins.
std::map<FluoChannel, int> fireEachByChannel(const AcquisitionSettings& settings);

/// The warning's title and text when a motorised stage is connected to a microscope of the
/// multi-location system (ZVK1, ZVK2, ZVK6: the analysis application's models), whose
/// acquisitions belong to the analysis application; nothing otherwise (this application's own
/// models may carry a stage).
std::optional<std::pair<QString, QString>> motorisedStageWarning(bool stageConnected, ZvModel model);

} // namespace zv::sarnikui
