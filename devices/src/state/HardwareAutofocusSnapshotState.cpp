#include "devices/state/HardwareAutofocusSnapshotState.h"

#include "devices/LogAndThrow.h"
#include "devices/impls/Morvane_P.h"

#include <logging/Logger.h>
#include <memory/ManagedCPUArray.h>
#include <memory/UnmanagedConstArray.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace zv::devices::state {

HardwareAutofocusSnapshotState::HardwareAutofocusSnapshotState(QState* parent)
    : TraceableState(QStringLiteral("hardwareAutofocusSnapshot"), parent)
{
}

HardwareAutofocusSnapshotState::~HardwareAutofocusSnapshotState() = default;

void HardwareAutofocusSnapshotState::setup(Morvane_P& p)
{
    m_p = &p;
    auto* initializing = new TraceableState(QStringLiteral("initializing"), this);
    auto* acquiring = new TraceableState(QStringLiteral("acquiring"), this);
    auto* finishingState = new TraceableState(QStringLiteral("finishing"), this);
    auto* finished = new TraceableFinalState(QStringLiteral("finished"), this);
    auto* captureError = new TraceableFinalState(QStringLiteral("cameraCaptureError"), this);
    auto* disconnectedState = new TraceableFinalState(QStringLiteral("disconnected"), this);
    auto* imageError = new TraceableFinalState(QStringLiteral("imageError"), this);
    setInitialState(initializing);

    connect(initializing, &QState::entered, this, &HardwareAutofocusSnapshotState::initialise);
    connect(acquiring, &QState::entered, this, &HardwareAutofocusSnapshotState::acquire);
    connect(finishingState, &QState::entered, this, &HardwareAutofocusSnapshotState::finishing);
    connect(captureError, &QState::entered, this, &HardwareAutofocusSnapshotState::exitCameraStartCaptureError);
    connect(imageError, &QState::entered, this, &HardwareAutofocusSnapshotState::exitImageError);

    initializing->addTransition(&p, &Morvane_P::hardwareAutofocusReady, acquiring);
    acquiring->addTransition(&p, &Morvane_P::hardwareAutofocusImageReceived, finishingState);
    acquiring->addTransition(&p, &Morvane_P::unexpectedTimeOut, captureError);
    finishingState->addTransition(this, &HardwareAutofocusSnapshotState::cameraStopped, finished);
    finishingState->addTransition(&p, &Morvane_P::unexpectedTimeOut, captureError);
    for (QState* working :
         {static_cast<QState*>(initializing), static_cast<QState*>(acquiring), static_cast<QState*>(finishingState)}) {
        working->addTransition(&p, &Morvane_P::disconnected, disconnectedState);
        working->addTransition(this, &HardwareAutofocusSnapshotState::rawImagesRefused, imageError);
    }
}

void HardwareAutofocusSnapshotState::processRawImages(const AutofocusSensitivity& sensitivity,
                                                      const std::vector<PlaneData<unsigned char>>& images) const
{
    if (images.empty()) {
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Empty list of images");
    }
    const int rows = images.front().height();
    const int columns = images.front().width();
    for (const auto& image : images) {
        if (image.height() != rows || image.width() != columns) {
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Inconsistent images dimension");
        }
    }
    using View = memory::UnmanagedConstArray<unsigned char, 2>;
    const View::Shape shape{static_cast<std::size_t>(std::max(rows, 0)),
                            static_cast<std::size_t>(std::max(columns, 0))};
    std::vector<View> views;
    views.reserve(images.size());
    for (const auto& image : images) {
        views.emplace_back(shape, image.data());
    }

    // The burst is only viewed; one float buffer holds the sum.
    memory::ManagedCPUArray<float, 2> sum(shape);
    const std::size_t count = sum.count();
    float* total = sum.data();
    for (const View& view : views) {
        const unsigned char* pixels = view.data();
        for (std::size_t i = 0; i < count; ++i) {
            total[i] += static_cast<float>(pixels[i]);
        }
    }
    const float n = static_cast<float>(views.size());
    PlaneData<unsigned char> average(rows, columns);
    unsigned char* out = average.data();
    for (std::size_t i = 0; i < count; ++i) {
        const float mean = std::round(total[i] / n);
        out[i] = static_cast<unsigned char>(std::clamp(mean, 0.0f, 255.0f));
    }
    emit const_cast<HardwareAutofocusSnapshotState*>(this)->hardwareAutofocusImage(sensitivity, average);
}

void HardwareAutofocusSnapshotState::acceptRawImages(const AutofocusSensitivity& sensitivity,
                                                     const std::vector<PlaneData<unsigned char>>& images)
{
    std::string failure;
    try {
        processRawImages(sensitivity, images);
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    if (m_p != nullptr) {
        m_p->reportUnexpected(failure);
    } else {
        zv::logger::getLogger("Devices")->error("{}:{} Unexpected error in device work: {}", ZV_HERE, failure);
    }
    emit rawImagesRefused();
}

} // namespace zv::devices::state
