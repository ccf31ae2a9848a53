#include "devices/state/HardwareAutofocusSnapshotState.h"

#include "devices/LogAndThrow.h"
#include "impls/Morvane_P.h"

#include <logging/Guard.h>
#include <logging/Logger.h>
#include <memory/ManagedCPUArray.h>
#include <memory/UnmanagedConstArray.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace zv::devices::state {

namespace {

// Bytes may alias anything: without restrict the compiler would not vectorise these loops.
void addFrame(float* __restrict sum, const unsigned char* __restrict pixels, std::size_t length)
{
#pragma omp simd
    for (std::size_t i = 0; i < length; ++i) {
        sum[i] += static_cast<float>(pixels[i]);
    }
}

void toMeans(unsigned char* __restrict target, const float* __restrict sum, const unsigned char* __restrict meanOfSum,
             std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        target[i] = meanOfSum[static_cast<std::size_t>(sum[i])];
    }
}

} // namespace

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

    // The burst is only viewed. The sums are taken block by block in a float buffer that stays in
    // the cache while every frame is added to it, then converted at once.
    const std::size_t count = shape[0] * shape[1];
    const float n = static_cast<float>(views.size());
    // Every sum is a whole number from 0 to 255 n: its rounded mean (halves away from zero) is
    // looked up instead of computed per pixel.
    std::vector<unsigned char> meanOfSum(255 * views.size() + 1);
    for (std::size_t s = 0; s < meanOfSum.size(); ++s) {
        meanOfSum[s] = static_cast<unsigned char>(std::clamp(std::round(static_cast<float>(s) / n), 0.0f, 255.0f));
    }
    PlaneData<unsigned char> average(rows, columns);
    unsigned char* out = average.data();
    constexpr std::size_t block = 4096;
    const long long blocks = static_cast<long long>((count + block - 1) / block);
#pragma omp parallel
    {
        memory::ManagedCPUArray<float, 1> partial({block});
        float* sum = partial.data();
#pragma omp for schedule(static)
        for (long long b = 0; b < blocks; ++b) {
            const std::size_t start = static_cast<std::size_t>(b) * block;
            const std::size_t length = std::min(block, count - start);
            std::fill_n(sum, length, 0.0f);
            for (const View& view : views) {
                addFrame(sum, view.data() + start, length);
            }
            toMeans(out + start, sum, meanOfSum.data(), length);
        }
    }
    emit const_cast<HardwareAutofocusSnapshotState*>(this)->hardwareAutofocusImage(sensitivity, average);
}

void HardwareAutofocusSnapshotState::acceptRawImages(const AutofocusSensitivity& sensitivity,
                                                     const std::vector<PlaneData<unsigned char>>& images)
{
    zv::logger::guard(
        "Devices", ZV_HERE, "Unexpected error in device work", [&] { processRawImages(sensitivity, images); },
        [this](const std::string& what) {
            if (m_p != nullptr) {
                m_p->signalUnexpected(what);
            }
            emit rawImagesRefused();
        });
}

} // namespace zv::devices::state
