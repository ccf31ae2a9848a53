#pragma once

// The define-focus workflow as the web interface builds it, on the emulated microscope through the
// acquisition Api: the plate holder shared with the stage wrapper, free navigation and the helper,
// the helper's emissions recorded, and a plate placed within the stage's reach.

#include <acquisition/testing/ApiHarness.h>
#include <acquisition/testing/BenchAcquisitionRequests.h>

#include <acquisition/FreeNavigation.h>
#include <acquisition/StageControl.h>
#include <acquisition/StageWrapper.h>
#include <acquisition/focus/DefineFocusHelper.h>

#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/WellPlate.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <devices/mock/MockConfigurationProvider.h>
#include <framestore/FrameKinds.h>
#include <testsupport/WaitUntil.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition::test {

/// One area from well (fromX, fromY) to (toX, toY), refractive index at each visit unless told.
inline ParametrizedArea wells(int fromX, int fromY, int toX, int toY, int riFireEach = 1,
                              const FluoParametersList& fluo = FluoParametersList())
{
    return ParametrizedArea("Area", GridScan(), riFireEach, fluo, WellAddress(fromX, fromY, ""),
                            WellAddress(toX, toY, ""), ParametrizedArea::UserAnnotations());
}

inline Location wellCentre(int x, int y)
{
    return Location(WellAddress(x, y, ""), Position(), 0, "location", "Location");
}

class DefineFocusTest : public ApiTest
{
protected:
    struct Defined
    {
        DefineFocusHelper::ErrorCode code;
        std::string message;
        Location location;
    };

    struct Shown
    {
        framedata::WhiteLight image;
        Location location;
        bool isFocusPoint;
        bool afSuccess;
    };

    /// The hardware-autofocus exposure configured long: the emulated camera does not take that
    /// time, but the limits of the shots grow with it, so that a loaded machine keeps within them.
    static constexpr int autofocusExposureUs = 1500000;

    /// The microscope of model on the bench, the Api (writing through dispatcher when given), and
    /// the workflow over them.
    void startOn(ZvModel model, bool saveAutofocusImages = false, framedata::IImageDispatcher* dispatcher = nullptr)
    {
        devices::test::MicroscopeSetup setup;
        setup.model = model;
        setup.buildOnCallingThread = true;
        devices::test::prepareBenchInstrument(*m_instrument, model, *appConfig);
        m_instrument->configuration.autofocusSettings.exposure = autofocusExposureUs;
        appConfig->acquisition.cameraCaptureTimeoutMs =
            static_cast<int>(zv::test::scaled(std::chrono::milliseconds(5000)).count());
        build(setup, std::make_unique<zv::MockConfigurationProvider>(model, m_instrument->configuration));
        ASSERT_TRUE(waitReady());
        ASSERT_TRUE(waitSignal("idleEntered", 1, std::chrono::seconds(30)));
        makeApi(true, true, dispatcher);
        ASSERT_TRUE(reach(api->idleState()));
        rest = microscope->stagePosition();
        wrapper = std::make_unique<StageWrapper>(api->stageControl(), plateHolder);
        ASSERT_TRUE(runUntil([this] { return wrapper->canDoTranslation(); }, std::chrono::seconds(10)));
        stopped = std::make_unique<QSignalSpy>(wrapper.get(), &StageWrapper::movementStopped);
        navigation = std::make_unique<FreeNavigation>(*api, plateHolder, *wrapper);
        helper = std::make_unique<DefineFocusHelper>(*api, plateHolder, *wrapper, *navigation, saveAutofocusImages);
        QObject::connect(
            helper.get(), &DefineFocusHelper::focusDefined, api.get(),
            [this](DefineFocusHelper::ErrorCode code, const std::string& message, const Location& location) {
                defined.push_back({code, message, location});
            });
        QObject::connect(
            helper.get(), &DefineFocusHelper::whiteLightImage, api.get(),
            [this](const framedata::WhiteLight& image, const Location& location, bool isFocusPoint, bool afSuccess) {
                shown.push_back({image, location, isFocusPoint, afSuccess});
            });
        calibrationsStarted =
            std::make_unique<QSignalSpy>(helper.get(), &DefineFocusHelper::sensitivityCalibrationStarted);
        calibrationsFinished =
            std::make_unique<QSignalSpy>(helper.get(), &DefineFocusHelper::sensitivityCalibrationFinished);
    }

    void TearDown() override
    {
        helper.reset();
        navigation.reset();
        calibrationsStarted.reset();
        calibrationsFinished.reset();
        stopped.reset();
        if (microscope)
            microscope->abortOperation();
        wrapper.reset();
        api.reset();
        ApiTest::TearDown();
    }

    /// Loads the plate of focusPlate for wells up to (maxX, maxY).
    void loadPlate(int maxX, int maxY)
    {
        helper->loadWellplate(std::make_unique<WellPlate>(focusPlate(rest, maxX, maxY)));
    }

    /// Waits for the stage's count-th stop in all, and for the microscope's to be still.
    bool stops(int count)
    {
        return runUntil([&] { return stopped->count() >= count && !microscope->stageIsMoving(); },
                        std::chrono::seconds(30));
    }

    double stageZ() const { return microscope->stagePosition().coord(Axis::Z).count(); }

    /// The height of the well's centre without any margin.
    double theoreticalZ(const Location& location) const
    {
        Location centre(location.well(), Position(), 0, "location", "Location");
        return plateHolder->convertToAbsolutePosition(centre).coord(Axis::Z).count();
    }

    double margin() const { return plateHolder->zFocusMargin().value().count(); }

    /// Moves the focus to metres through the helper and waits until the stage has reported the
    /// end of that move and rests there. A move still under way (a point's move asked again
    /// while the stage seemed still) refuses it: once that move has ended, it is asked again.
    void focusAt(double metres)
    {
        QSignalSpy refused(wrapper.get(), &StageWrapper::movementNotAllowed);
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(runUntil([&] { return wrapper->canDoTranslation(); }, std::chrono::seconds(30)));
            const int before = stopped->count();
            const int refusals = refused.count();
            ASSERT_TRUE(helper->moveZFocus(DefineFocusHelper::DistanceMicrometres(Distance(metres))));
            if (refused.count() > refusals) {
                ASSERT_TRUE(runUntil([&] { return !microscope->stageIsMoving() && wrapper->canDoTranslation(); },
                                     std::chrono::seconds(30)));
                continue;
            }
            ASSERT_TRUE(runUntil(
                [&] {
                    return stopped->count() > before && !microscope->stageIsMoving()
                           && std::abs(stageZ() - metres) < 0.2e-6;
                },
                std::chrono::seconds(30)));
            return;
        }
        FAIL() << "the focus move was refused three times";
    }

    Position rest;
    std::unique_ptr<WellPlate> plateHolder;
    std::unique_ptr<StageWrapper> wrapper;
    std::unique_ptr<FreeNavigation> navigation;
    std::unique_ptr<DefineFocusHelper> helper;
    std::unique_ptr<QSignalSpy> stopped, calibrationsStarted, calibrationsFinished;
    std::vector<Defined> defined;
    std::vector<Shown> shown;
};

} // namespace zv::acquisition::test
