// The define-focus workflow on the optical bench (ZVK2) through the acquisition Api: the bench's
// fixture, shared by the workflow's programs.
#pragma once

#include "AcquisitionStateHarness.h"
#include <acquisition/testing/BenchAcquisitionRequests.h>
#include "DefineFocusHarness.h"

#include <acquisition/FocusMap.h>
#include <acquisition/state/AcquisitionState.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/fluo/FluoParameters.h>
#include <devices/testing/FullCalibrationBench.h>
#include <framestore/processing/VolumeReducer.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/testbench/OpticalBench.h>
#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/xvol_files/XvolArchive.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <QTimer>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition::test {

using namespace std::chrono_literals;

class DefineFocusBenchTest : public DefineFocusTest
{
protected:
    /// The sample's autofocus spot in focus at the stage height z, drawn with the configured
    /// sensitivity and axis.
    void sampleInFocusAt(double z)
    {
        auto truth = bench->truth();
        truth.spotSigma = 25;
        // The brightness of a 2 ms exposure at 0.06 counts per unit.
        truth.countScale = 0.06 * 2000.0 / autofocusExposureUs;
        truth.autofocusFocusZ = z;
        truth.autofocusSensitivity = 5.2;
        truth.autofocusAxis = {1.0, 0.1};
        bench->setTruth(truth);
        bench->followStage(stageController);
    }

    /// Waits until the stage rests at the centre of the location's well, at height z unless NaN,
    /// after its count-th stop in all when given.
    bool arrivesAt(const Location& location, double z, int count = 0)
    {
        const Position centre =
            plateHolder->convertToAbsolutePosition(Location(location.well(), Position(), 0, "location", "Location"));
        return runUntil(
            [&] {
                const Position at = microscope->stagePosition();
                return !microscope->stageIsMoving() && stopped->count() >= count
                       && std::abs(at.coord(Axis::X).count() - centre.coord(Axis::X).count()) < 1e-6
                       && std::abs(at.coord(Axis::Y).count() - centre.coord(Axis::Y).count()) < 1e-6
                       && (std::isnan(z) || std::abs(at.coord(Axis::Z).count() - z) < 0.5e-6);
            },
            30s);
    }

    /// The bench started, one plate's first well as the areas, the stage at that well's centre a
    /// margin above its theoretical height and the sample in focus there (fatal failures tell).
    void atTheFirstWellInFocus()
    {
        startOn(ZvModel::ZVK2, false);
        ASSERT_FALSE(HasFatalFailure());
        loadPlate(1, 1);
        helper->setParametrizedAreas(ParametrizedAreaList(wells(1, 1, 1, 1)));
        ASSERT_TRUE(arrivesAt(wellCentre(1, 1), theoreticalZ(wellCentre(1, 1)) + margin()));
        sampleInFocusAt(stageZ());
    }

    /// Measures every focus point a micrometre above its theoretical height, the sample in focus
    /// there. Called right after the move to the first point was asked for.
    void measureEveryPointWhereItArrives()
    {
        int issued = stopped->count();
        for (std::size_t i = 0; i < helper->totalLocationsToDo(); ++i) {
            SCOPED_TRACE(i);
            const Location location = helper->currentLocation();
            ASSERT_TRUE(arrivesAt(location, std::nan(""), issued + 1));
            // The user brings it into focus a micrometre above its theoretical height.
            focusAt(theoreticalZ(location) + 1e-6);
            ASSERT_FALSE(HasFatalFailure());
            sampleInFocusAt(stageZ());
            const std::size_t before = defined.size();
            helper->setFocus();
            issued = stopped->count();
            ASSERT_EQ(defined.size(), before + 1);
            ASSERT_EQ(defined.back().code, DefineFocusHelper::Success) << defined.back().message;
            if (i + 1 < helper->totalLocationsToDo()) {
                ASSERT_FALSE(helper->currentLocation().well() == location.well());
            }
        }
        ASSERT_TRUE(helper->done());
    }

    std::string diagnostic(const std::string& query)
    {
        endDiagnostics();
        return sqlite(diagnosticsFile(), query);
    }
};

} // namespace zv::acquisition::test
