#pragma once

// What the rendering tests share: the 3D view whose parameters an export takes, rendering
// options over a folder, and a run of the whole export on the pool.

#include "ExportArchiveSupport.h"

#include <export_core/ExportOptions.h>
#include <export_core/ExportProcess.h>

#include <rendering/RIRenderer.h>
#include <zvtools/ColorMap.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <vtkCamera.h>

#include <filesystem>

namespace zv::export_core::test {

constexpr int PICTURE_SIDE = 1024;

/// The 3D view of the tests: a renderer showing a volume with its camera reset
/// onto it, as the acquisition application's view would be when the export is set up.
class View
{
public:
    explicit View(const framedata::RIVol& volume)
    {
        m_renderer.setRIVolume(volume);
        m_renderer.renderer()->ResetCamera();
        camera()->Azimuth(30.0);
        camera()->Elevation(20.0);
    }

    vtkCamera* camera() { return m_renderer.renderer()->GetActiveCamera(); }

    Rendering::RenderingParams params()
    {
        Rendering::RenderingParams params;
        // A plane at the low face facing inwards keeps the whole volume.
        params.planeParams = {-1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
        params.camera = camera();
        params.showAxes = true;
        // The caption is on in the view; the pictures never carry one.
        params.showText = true;
        params.colorMap = &ColorMap::GRAYSCALE;
        params.riDensity = 1.0;
        return params;
    }

private:
    Rendering::RIRenderer m_renderer;
};

inline _3DRenderingOptions renderingOver(const std::filesystem::path& folder, int first, int last,
                                         FormatOptions::Choice choice, const Rendering::RenderingParams& params,
                                         ContentType type = ContentType::RI3DRendering,
                                         const QString& pattern = "{FrameNumber}")
{
    return _3DRenderingOptions(contentOver(folder, first, last, 1, pair(type), choice, false, 0, 0, 2.0, pattern),
                               params);
}

inline void runExport(Process& process, ProcessRecorder& recorder)
{
    QFuture<void> run = QtConcurrent::run(QThreadPool::globalInstance(), process.exportFunction());
    ASSERT_TRUE(recorder.waitForEnd());
    run.waitForFinished();
}

} // namespace zv::export_core::test
