#include "devices/state/HwafLaserMock.h"

#include "devices/impls/MorvaneImpl.h"
#include "impls/Morvane_P.h"
#include "devices/state/HardwareAutofocusSnapshotState.h"
#include "devices/state/SensitivityCalibration.h"

#include <hardware/camera/BaslerMockInterface.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/stage/IMotorisedStageDevice.h>
#include <logging/Logger.h>
#include <zvtools/TestData.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <cstring>
#include <exception>

namespace zv::tests {

namespace {

bool isEmulatedCamera(zv::devices::ICameraDevice* camera)
{
    auto* device = dynamic_cast<zv::devices::CameraBasler*>(camera);
    return device != nullptr && dynamic_cast<zv::devices::BaslerMockInterface*>(&device->binding()) != nullptr;
}

/// The stage's z in metres; 0 without a stage.
double stageZ(const zv::devices::Morvane_P& p)
{
    return p.stage ? p.stage->position().coord(zv::Axis::Z).count() : 0.0;
}

PlaneData<unsigned char> paintSpot(int rows, int columns, double x, double y, double radius)
{
    QImage picture(columns, rows, QImage::Format_Grayscale8);
    picture.fill(0);
    {
        QPainter painter(&picture);
        painter.setBrush(QBrush(Qt::white, Qt::SolidPattern));
        painter.drawEllipse(QPointF(x, y), radius, radius);
    }
    PlaneData<unsigned char> image(rows, columns);
    for (int row = 0; row < rows; ++row) {
        std::memcpy(image.data() + static_cast<std::size_t>(row) * columns, picture.constScanLine(row),
                    static_cast<std::size_t>(columns));
    }
    return image;
}

} // namespace

void injectHwafLaserMock(zv::devices::Morvane_P* p, zv::devices::ICameraDevice* camera,
                         zv::devices::state::HardwareAutofocusSnapshotState* snapshot, double sensitivity,
                         const std::array<double, 2>& axis)
{
    const double ax = axis[0];
    const double ay = axis[1];
    injectHwafLaserMock(p, camera, snapshot, [sensitivity, ax, ay](Micrometres dz) {
        return std::make_pair(hwafMockSpotCentre.first + dz.count() * sensitivity * ax,
                              hwafMockSpotCentre.second + dz.count() * sensitivity * ay);
    });
}

void injectHwafLaserMock(zv::devices::Morvane_P* p, zv::devices::ICameraDevice* camera,
                         zv::devices::state::HardwareAutofocusSnapshotState* snapshot, HwafSpotFunction spot)
{
    auto log = zv::logger::getLogger("Devices");
    if (p == nullptr || snapshot == nullptr || !spot) {
        log->error("{}:{} Laser-spot injection refused: no microscope, snapshot or spot function", ZV_HERE);
        return;
    }
    // Painted images replace what the camera would see: never on a real camera.
    if (!isEmulatedCamera(camera)) {
        log->error("{}:{} Laser-spot injection refused: the camera is not the emulated one", ZV_HERE);
        return;
    }
    const PlaneData<unsigned char> testImage = zv::test_data::getAutofocus();
    const int rows = testImage.height();
    const int columns = testImage.width();
    const double z0 = stageZ(*p);

    // The installation runs on the snapshot's thread. A snapshot that goes first drops it: the
    // call looks at the snapshot through a guard.
    postTo(snapshot, [p, snapshot, guard = QPointer(snapshot), spot = std::move(spot), rows, columns, z0] {
        if (!guard)
            return;
        using zv::devices::state::HardwareAutofocusSnapshotState;
        auto* acquisition = new zv::TraceableState(QStringLiteral("injectedAcquisition"), snapshot);
        auto* finish = new zv::TraceableFinalState(QStringLiteral("injectedFinish"), snapshot);
        snapshot->setInitialState(acquisition);
        acquisition->addTransition(snapshot, &HardwareAutofocusSnapshotState::hardwareAutofocusImage, finish);
        // A spot function that fails ends the shot without an image instead of leaving it waiting.
        acquisition->addTransition(snapshot, &HardwareAutofocusSnapshotState::rawImagesRefused, finish);
        QObject::connect(
            acquisition, &QState::entered, acquisition,
            [p, snapshot, spot, rows, columns, z0] {
                // Runs inside the machine's entry: nothing may leave it.
                PlaneData<unsigned char> image;
                try {
                    const Micrometres dz((stageZ(*p) - z0) * 1000000.0);
                    const auto [x, y] = spot(dz);
                    const double radius = 1.25 * p->laserSettings.minSpotDiameter;
                    image = paintSpot(rows, columns, x, y, radius);
                } catch (const std::exception& e) {
                    p->reportUnexpected(e.what());
                    emit snapshot->rawImagesRefused();
                    return;
                }
                emit snapshot->hardwareAutofocusImage(p->sensitivity, image);
            },
            Qt::DirectConnection);
    });
}

void emulateHwafLaserForCalibrations(zv::devices::MorvaneImpl& microscope, QObject* context)
{
    zv::devices::state::HardwareAutofocusSnapshotState* snapshot =
        microscope.states().sensitivityCalibration->snapshotState();
    QObject::connect(&microscope, &zv::devices::Morvane::sensitivityCalibrationStarted, context,
                     [&microscope, snapshot] {
                         const CalibrationConfiguration& calibration = microscope.config().calibration;
                         injectHwafLaserMock(&microscope.states(), microscope.camera(), snapshot,
                                             calibration.sensitivity, calibration.sensitivityAxis);
                     });
}

} // namespace zv::tests
