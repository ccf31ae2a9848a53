// The 3D renderings of the export: the renderer of the content in an off-screen window of its own,
// and per frame the volume shown, the window rendered, grabbed and written. The whole of a frame's
// sequence runs on the thread of the process object while the worker's handler waits for it, so
// that the next volume never replaces one whose picture has not been taken yet, and every picture
// is written before the export ends.

#include "ExportProcess_p.h"

#include "export_core/ExportProcess.h"
#include "export_core/LogAndThrow.h"

#include <rendering/RIRenderer.h>
#include <rendering/StainingRenderer.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/vol_files/index/AcquisitionComputables.h>
#include <storage/vol_files/index/AcquisitionIndex.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <foundation/CallOn.h>

#include <QFuture>

#include <vtkImageData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkWindowToImageFilter.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zv::export_core {

namespace {

constexpr int WINDOW_SIDE = 1024;

/// How often a handler waiting for its picture looks at the cancellation.
constexpr std::chrono::milliseconds CANCEL_CHECK(50);

/// One frame's sequence on the process thread, shared by the waiting handler and the queued call.
struct QueuedRendering
{
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    /// The handler stopped waiting (cancellation) before the call began: it does nothing.
    bool abandoned = false;
};

/// Wakes the waiting handler when the call that holds it goes: run, failed or dropped unrun.
struct WakeWhenGone
{
    std::shared_ptr<QueuedRendering> call;

    ~WakeWhenGone()
    {
        {
            const std::lock_guard lock(call->mutex);
        }
        call->changed.notify_all();
    }
};

/// Bytes red, green, blue, alpha in memory order on this little-endian target, from pixel from on.
void rgbRow(const std::uint8_t* source, std::uint32_t* target, std::size_t columns, std::size_t from)
{
    for (std::size_t x = from; x < columns; ++x) {
        target[x] = static_cast<std::uint32_t>(source[3 * x]) | static_cast<std::uint32_t>(source[3 * x + 1]) << 8
                    | static_cast<std::uint32_t>(source[3 * x + 2]) << 16 | 0xFF000000u;
    }
}

// The build targets the baseline x86-64: the byte shuffle, which places four pixels per
// instruction, is chosen at run time where the processor has it.
#if defined(__x86_64__) && defined(__GNUC__)
bool hasByteShuffle()
{
    return __builtin_cpu_supports("ssse3");
}

[[gnu::target("ssse3")]] void rgbRowShuffled(const std::uint8_t* source, std::uint32_t* target, std::size_t columns)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t x = 0;
    // Each load reads 16 bytes of which four pixels use 12: it stays inside the row while six
    // pixels are left.
    for (; x + 6 <= columns; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), _mm_or_si128(_mm_shuffle_epi8(pixels, spread), alpha));
    }
    rgbRow(source, target, columns, x);
}
#else
bool hasByteShuffle()
{
    return false;
}

void rgbRowShuffled(const std::uint8_t* source, std::uint32_t* target, std::size_t columns)
{
    rgbRow(source, target, columns, 0);
}
#endif

} // namespace

void Process_P::rgbToRgbaFlipped(const std::uint8_t* rgb, int width, int height, std::uint32_t* out)
{
    const std::size_t columns = static_cast<std::size_t>(width);
    static const bool shuffles = hasByteShuffle();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = rgb + static_cast<std::size_t>(y) * columns * 3;
        std::uint32_t* target = out + static_cast<std::size_t>(height - 1 - y) * columns;
        if (shuffles)
            rgbRowShuffled(source, target, columns);
        else
            rgbRow(source, target, columns, 0);
    }
}

void Process_P::setUpRendering(const _3DRenderingOptions& options)
{
    const ContentType type = options.exportedContent.first;
    if (type == ContentType::RI3DRendering) {
        m_exportRenderer = std::make_unique<Rendering::RIRenderer>(nullptr);
    } else if (type == ContentType::Staining3DRendering) {
        m_exportRenderer = std::make_unique<Rendering::StainingRenderer>(nullptr);
    } else {
        logAndThrow<LogicError>(
            ZV_HERE, "export3DRendering only makes sense for ContentTypes RI3DRendering and Staining3DRendering");
    }
    m_renderWindow = vtkSmartPointer<vtkRenderWindow>::New();
    m_renderWindow->AddRenderer(m_exportRenderer->renderer());
    m_renderWindow->SetOffScreenRendering(1);
    m_renderWindow->SetSize(WINDOW_SIDE, WINDOW_SIDE);
    // The camera's state is copied here, once: the view may move its camera during the export.
    m_exportRenderer->setRenderingParams(options.renderingParams);
}

void Process_P::export3DRendering()
{
    const ContentType type = effectiveOptions().exportedContent.first;
    if (!m_exportRenderer)
        logAndThrow<LogicError>(ZV_HERE, "3D renderings need rendering options");
    if (type == ContentType::RI3DRendering) {
        const storage::AcquisitionIndex& index = m_source->index();
        double lower = index.acquisitionSettings().mountingMediumRI().value();
        const double upper = index.computables().globalRiMaximum().value();
        if (upper < lower)
            lower = 0.0;
        m_log->debug("{}:{} display range {} to {}", ZV_HERE, lower, upper);
        auto* renderer = static_cast<Rendering::RIRenderer*>(m_exportRenderer.get());
        act_on(RiBoundsAction([this, renderer, lower, upper](const framedata::RIVol& volume, std::size_t frameIndex,
                                                             double gradientLow, double gradientHigh) {
            renderOnProcessThread(
                [renderer, volume, lower, upper, gradientLow, gradientHigh] {
                    renderer->setEmptyRIVolume();
                    renderer->setRIVolume(volume);
                    renderer->setRIMinMax({lower, upper});
                    renderer->setRIGradMinMax({gradientLow, gradientHigh});
                },
                frameIndex);
        }));
    } else if (type == ContentType::Staining3DRendering) {
        auto* renderer = static_cast<Rendering::StainingRenderer*>(m_exportRenderer.get());
        act_on(StainedAction([this, renderer](const framedata::StainedRIVol& volume, std::size_t frameIndex) {
            renderOnProcessThread(
                [renderer, volume] {
                    renderer->setEmptyStainedRIVolume();
                    renderer->setStainedRIVolume(volume);
                },
                frameIndex);
        }));
    } else {
        logAndThrow<LogicError>(
            ZV_HERE, "export3DRendering only makes sense for ContentTypes RI3DRendering and Staining3DRendering");
    }
}

void Process_P::renderOnProcessThread(std::function<void()> show, std::size_t frameIndex)
{
    auto call = std::make_shared<QueuedRendering>();
    // The process is the object called: a process that goes first drops the call, and the
    // dropped call settles the picture's future with a reason instead of leaving it unanswered.
    // Whatever settles the picture (its end, its failure, its drop) wakes the waiting handler as
    // the call goes: no continuation is attached to a future the process's thread finishes.
    auto wake = std::make_shared<WakeWhenGone>(WakeWhenGone{call});
    QFuture<void> picture = callOn(m_process, [this, call, wake, show = std::move(show), frameIndex] {
        {
            const std::lock_guard lock(call->mutex);
            if (call->abandoned)
                return;
            call->running = true;
        }
        show();
        grabRendering(frameIndex);
    });
    wake.reset();
    m_log->trace("{}:{} frame {} picture queued", ZV_HERE, frameIndex);

    {
        std::unique_lock lock(call->mutex);
        while (!picture.isFinished() && !(m_cancelled && !call->running))
            call->changed.wait_for(lock, CANCEL_CHECK);
        if (!picture.isFinished()) {
            call->abandoned = true;
            m_log->debug("{}:{} frame {} cancelled before its picture", ZV_HERE, frameIndex);
            return;
        }
    }
    try {
        picture.waitForFinished();
    } catch (const CallFailure&) {
        logAndThrow<RuntimeError>(ZV_HERE, "The picture of frame " + std::to_string(frameIndex + 1)
                                               + " was not taken: the export's rendering ended before it");
    }
}

void Process_P::grabRendering(std::size_t frameIndex)
{
    vtkSmartPointer<vtkRenderer> renderer = m_exportRenderer->renderer();
    renderer->Modified();
    m_renderWindow->Modified();
    m_renderWindow->Render();

    auto filter = vtkSmartPointer<vtkWindowToImageFilter>::New();
    filter->SetInput(m_renderWindow);
    filter->SetInputBufferTypeToRGB();
    filter->Update();
    vtkImageData* image = filter->GetOutput();
    const int* dims = image->GetDimensions();
    const int width = dims[0];
    const int height = dims[1];
    if (width <= 0 || height <= 0 || image->GetNumberOfScalarComponents() != 3)
        logAndThrow<RuntimeError>(ZV_HERE, "The rendering could not be grabbed");

    std::vector<std::uint32_t> picture(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    rgbToRgbaFlipped(static_cast<const std::uint8_t*>(image->GetScalarPointer()), width, height, picture.data());
    writeImage<std::uint32_t>(picture.data(), frameIndex, height, width);
}

} // namespace zv::export_core
