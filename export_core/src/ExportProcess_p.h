#pragma once

// The engine of one export process: the frame pass that selects the frames of the range, has each
// loaded and post-processed on the engine's worker thread and hands its data to the per-frame
// action of the content; the frame writers that turn one frame's data into files (raw, TIFF,
// PNG), the quantisation of refractive indices to 8 and 16 bits and the fluorescence mix.
//
// Threads: made and destroyed on the thread of its process. runFrameLoop runs on the exporting
// thread (a pool thread, or the caller's own for the facade's frame passes). The frame accessor,
// the post-processing copy and its providers live on the worker thread; every data path, every
// per-frame action and the writers run there, one frame at a time. At most one frame is in
// flight: the exporting thread sets busy under the mutex, posts the request and waits until the
// worker has cleared it after the action. The writers only read the writer state, which does not
// change while frames are written.
//
// Every file is kept: its bytes go to a temporary file in the target folder that is renamed into
// place once complete, so a failed or killed writer leaves any earlier file under that name whole.
// A refused file is thrown as std::runtime_error "Could not open file: <path>". In a frame pass the
// writers hand each complete file's flush to the disk and its rename to a thread of their own and
// go on with the next frame: one file at a time is in that state, the next file starts once it is
// in place (its failure is thrown there), and the pass ends only once the last one is.
//
// Sources: the construction, the data paths, the routines and the loop in ExportProcess_p.cpp;
// the writers, the quantisation and the fluorescence mix in ExportWriters.cpp; the vol copy in
// ExportVolCopy.cpp; the 3D renderings in ExportRendering.cpp; the movies in ExportAvi.cpp.

#include "export_core/ExportOptions.h"

#include <api/PostProcessingManager.h>
#include <foundation/AtomicFile.h>
#include <storage/vol_files/index/FrameDescription.h>

#include <definitions/fluo/FluoChannel.h>
#include <framestore/FrameKinds.h>
#include <processing/backend/DataProvider.h>
#include <processing/backend/LambdaListener.h>
#include <rendering/VtkRenderer.h>
#include <properties/RIType.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <vtkSmartPointer.h>

#include <boost/filesystem/path.hpp>

#include <spdlog/logger.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

class vtkRenderWindow;

namespace zv::storage {
class FrameAccessor;
class VolArchive;
class VolFileManager;
} // namespace zv::storage

namespace zv::export_core {

class Process;
class Process_P;

namespace _private {

/// The engine's calls to its worker thread, as slots invoked queued by name: their arguments
/// travel as Qt's own copies. Lives on the worker thread.
class WorkerCalls : public QObject
{
    Q_OBJECT

public:
    explicit WorkerCalls(Process_P* engine) : m_engine(engine) {}

public slots:
    void request(quint64 index, double seconds);
    void release();

private:
    Process_P* const m_engine;
};

} // namespace _private

/// What the writers read of the engine.
struct WriterState
{
    /// The path of a file (frame index, centre-based slice number; 0 for an image and for a file
    /// of several slices), with its parent folder created. Announces the file as it goes.
    using OutputPathFor = std::function<boost::filesystem::path(const ContentBasedOptions&, std::size_t, int)>;
    /// A centre-based slice number as a 0-based slice index.
    using SliceIndex = std::function<int(int)>;

    /// The options the writers follow: the export's own, or those of a movie's frames.
    const ContentBasedOptions* effectiveOptions = nullptr;
    /// The refractive-index range that 8 and 16 bits span.
    RIType riMin;
    RIType riMax;
    OutputPathFor outputPathFor;
    SliceIndex sliceIndex;
};

class Process_P
{
public:
    using Seconds = std::chrono::duration<double>;
    using RiAction = std::function<void(framedata::RIVol, std::size_t)>;
    using FluoAction = std::function<void(framedata::FluoImage, std::size_t)>;
    using FluoMapAction = std::function<void(FluoImagesMap, std::size_t)>;
    using StainedAction = std::function<void(framedata::StainedRIVol, std::size_t)>;
    using RiBoundsAction = std::function<void(framedata::RIVol, std::size_t, double, double)>;
    /// The description by reference: it is a deep copy each time it is passed on.
    using DescriptionAction = std::function<void(const storage::FrameDescription&, std::size_t)>;

    /// The writers alone, following the given state; no frame pass.
    explicit Process_P(WriterState writer);
    /// The engine of process over the open source: a copy of options, an accessor at the options'
    /// first frame, a copy of postProcessing on providers of its own, the worker thread (not
    /// started). Without an open source: zv::LogicError "Cannot create an export process without
    /// an open acquisition."; a stride below 1: zv::LogicError "Frame stride must be at least 1";
    /// a first frame past the frame list: std::out_of_range.
    Process_P(Process* process, const BaseOptions& options, const storage::VolFileManager& source,
              const PostProcessingManager& postProcessing);
    Process_P(const Process_P&) = delete;
    Process_P& operator=(const Process_P&) = delete;
    /// Unregisters the data paths, stops the worker thread and waits for it.
    ~Process_P();

    // ---- per-content routines: each registers the action of its content ----
    void exportRi();
    void exportFluo();
    void exportStainedFrame();
    void exportFluoMixFrame();
    /// The rendering contents: each frame's volume is shown by the export's renderer and its
    /// picture grabbed and written, all on the thread of the process (the frame waits for it).
    void export3DRendering();

    /// The grab's conversion: RGB pixels, bottom row first (width x height), into colour words
    /// (bytes red, green, blue, alpha 255), top row first.
    static void rgbToRgbaFlipped(const std::uint8_t* rgb, int width, int height, std::uint32_t* out);
    /// Temporary frame folder of a movie export; empty for other exports.
    const boost::filesystem::path& aviFrameFolder() const;
    /// The absolute path of the encoder a movie export runs; empty for other exports.
    const QString& encoderPath() const;

    /// The vol copy's routine: registers copyVolFrame for each selected frame's description.
    void exportVolFrame();

    // ---- vol copy: a new archive of the selected frames, written to a temporary archive in the
    // target folder and renamed into place once saved and closed; a copy that does not end well
    // takes its temporary archive and working directory with it ----
    /// The acquisition's records and files into the temporary archive (exporting thread).
    void beginVolCopy();
    /// One frame: its record, its volume (stored, or computed from its first hologram stack),
    /// optionally that stack, and every other file byte for byte (worker thread).
    void copyVolFrame(const storage::FrameDescription& description, std::size_t frameIndex);
    /// Saves and closes the temporary archive and renames it to the output file (exporting
    /// thread).
    void finishVolCopy();
    /// The temporary archive the copy writes before it becomes the output file.
    const boost::filesystem::path& volCopyFile() const;

    /// Registers action on a data path; the action receives each value with the index of the
    /// frame requested last. Paths ignore data until the first frame has been requested.
    void act_on(RiAction action);
    /// The image of the exported channel out of each map; a map without it, or an empty map, ends
    /// the frame without output (a warning).
    void act_on(FluoAction action);
    /// Each non-empty map whole; an empty map ends the frame without output (a warning).
    void act_on(FluoMapAction action);
    void act_on(StainedAction action);
    /// A volume with the gradient bounds the stains manager found for it, whichever comes second.
    void act_on(RiBoundsAction action);
    void act_on(DescriptionAction action);

    /// The whole pass on the calling thread; returns when it has ended (finished emitted). Never
    /// throws: failures reach the process as events and finished(false).
    void runFrameLoop();
    /// Whether the frame offers the content; a type outside the table: zv::LogicError
    /// "Unimplemented frameCanExportType for content type <n>".
    bool frameCanExportType(const storage::FrameDescription& description, const ExportedContent& content) const;
    /// Asks the pass to stop before the next frame (and a frame whose data does not come, to stop
    /// waiting). Any thread.
    void cancel();

    const BaseOptions& options() const;
    BaseOptions& options();
    const ContentBasedOptions& effectiveOptions() const;
    /// The path of a file with its parent folder created, announced by exportingTo.
    boost::filesystem::path outputPathFor(const ContentBasedOptions& options, std::size_t frameIndex, int slice);
    /// slice + (n - 1) / 2 for n slices of the stains manager, at most n - 1 while it is enabled.
    int sliceIndex(int slice) const;
    PostProcessingManager& postProcessing();
    bool workerRunning() const;

    /// One file of the image (rows x columns): uint8_t grey, uint32_t colour (bytes red, green,
    /// blue, alpha). Ignores the slice range and the stack flag.
    template <typename T>
    void writeImage(const T* data, std::size_t frameIndex, int rows, int columns);
    /// The options' slice range of the volume (slices x rows x columns): float refractive index,
    /// uint32_t colour; one file per slice in ascending order, or one for the range. A range
    /// that leaves the volume is refused before anything is read; a reversed range writes
    /// nothing. A failure stops at its slice: the files of earlier slices stay.
    template <typename T>
    void writeVolume(const T* data, std::size_t frameIndex, int slices, int rows, int columns);

    /// The count elements as they lie in memory, without header.
    template <typename T>
    void writeRaw(const T* data, std::size_t frameIndex, std::size_t count, int slice);
    /// One page (N = 2: rows, columns) or a stack (N = 3: slices, rows, columns); the first row
    /// of a page is the last row of its slice.
    template <typename T, std::size_t N>
    void writeTiff(const T* data, std::size_t frameIndex, const std::array<int, N>& size, int slice);
    /// An 8-bit grey PNG (palette of 256 opaque greys).
    void writePng(const std::uint8_t* data, std::size_t frameIndex, int rows, int columns, int slice);
    /// An RGBA PNG.
    void writePng(const std::uint32_t* data, std::size_t frameIndex, int rows, int columns, int slice);
    /// The grey PNG of the slice quantised to 8 bits.
    void writePng(const float* data, std::size_t frameIndex, int rows, int columns, int slice);

    /// Stores the file that write produces through the atomic replace. In a frame pass the flush
    /// and the rename go on behind the caller, for up to KEPT_IN_FLIGHT files at once; otherwise
    /// the file is in place on return.
    void keepFile(const boost::filesystem::path& path, const FileContentWriter& write);
    /// Takes the results of the files already in place, in the order they were handed on, then
    /// waits, oldest first, until at most leave files are still on their way. The first failure
    /// is thrown as any refused file; the files after it stay on their way.
    void settleKeptFiles(std::size_t leave);
    /// Waits until every file handed on is in place; the first failure is thrown.
    void settleKeptFile() { settleKeptFiles(0); }
    /// The same where the end has a report of its own (a cancellation, a failure): every failure
    /// is logged, and every file is in place or gone on return.
    void settleKeptFileQuietly() noexcept;

    /// riMin gives 0 and riMax 255 (65535), linearly between them in single precision,
    /// truncated; values outside are clamped; NaN, and an empty or reversed range, give 0.
    void quantize8(const float* in, std::uint8_t* out, std::size_t count) const;
    void quantize16(const float* in, std::uint16_t* out, std::size_t count) const;

    /// Up to three channel images of equal extents become the red, green and blue bytes of one
    /// opaque colour image, in ascending channel order, written as a colour image.
    void composeFluoMix(const FluoImagesMap& images, std::size_t frameIndex);

    WriterState writer;

private:
    friend class _private::WorkerCalls;

    /// Copies the manager for this export and binds it to the providers.
    void copyPostProcessing(const PostProcessingManager& manager);
    void computeRiRange();
    /// The frame times in ascending order.
    std::vector<Seconds> sortedFrameTimes() const;
    /// The positions in the sorted times that the range selects.
    std::vector<std::size_t> selectFrames(const std::vector<Seconds>& times) const;
    /// False when a cancellation ended the wait before the frame was done.
    bool requestFrame(Seconds time, std::size_t index);
    /// On the worker thread.
    void handleRequest(std::size_t index, Seconds time);
    /// Runs one frame's action on the worker; a failure is reported and stops the pass.
    void runAction(const std::function<void()>& call);
    /// Ends the frame without output.
    void skipFrame(const char* why);
    void notifyFrameDone();
    void reportFailure(const std::exception& error);

    // ---- 3D renderings ----
    /// The renderer of the options' content in its 1024 x 1024 off-screen window, with the 3D
    /// view's parameters (the camera's state copied once).
    void setUpRendering(const _3DRenderingOptions& options);
    /// Runs show (the frame's volume and ranges) and the grab on the thread of the process and
    /// waits for them; their failure is thrown here. A cancellation ends the wait unless they run.
    void renderOnProcessThread(std::function<void()> show, std::size_t frameIndex);
    /// Renders the window, grabs it and writes the picture (on the thread of the process).
    void grabRendering(std::size_t frameIndex);

    // ---- movies ----
    /// Checks the range, resolves the encoder and builds the options of the movie's frames.
    void prepareAviExport();
    void createAviFrameFolder();
    /// One movie per slice, then the frame folder removed; a failing encoder is thrown after it.
    void encodeAviMovies();
    /// Empty on success, otherwise what failed.
    std::string encodeSliceMovie(int slice, const QString& numberField);
    /// The frames of each folder renumbered 1, 2, ... in frame order.
    void renumberAviFrames();
    /// Data paths removed, the worker's objects handed back to the engine's thread, the worker
    /// stopped. Idempotent.
    void stopWorker();
    /// On the worker: the data paths removed, the worker's objects handed back.
    void releaseOnWorker();
    void addListener(const std::shared_ptr<processing::DataProvider>& provider,
                     processing::LambdaListener::Function function);
    storage::VolArchive& archive() const;
    /// The options' last frame, limited to the frame list.
    std::size_t lastListedFrame(std::size_t frameCount) const;
    /// A copy that did not end well: its temporary archive and working directory removed.
    /// Idempotent; the worker has stopped.
    void discardVolCopy() noexcept;

    boost::filesystem::path outputPath(std::size_t frameIndex, int slice);
    /// The 8-bit (Tiff8) or 16-bit (Tiff16) TIFF of the refractive indices.
    template <std::size_t N>
    void writeQuantisedTiff(const float* data, std::size_t frameIndex, const std::array<int, N>& size, int slice);

    // The members a frame pass needs; empty in an engine of the writers alone.
    std::unique_ptr<BaseOptions> m_options;
    /// Not owned; its archive's reads are not const.
    storage::VolFileManager* m_source = nullptr;
    Process* m_process = nullptr;
    std::unique_ptr<storage::FrameAccessor> m_frameAccessor;
    bool m_busy = false;
    /// The frame's action runs; guarded by m_mutex.
    bool m_acting = false;
    /// Worker thread only.
    bool m_started = false;
    std::atomic<bool> m_cancelled{false};
    /// An action failed: the pass ends with finished(false) even after the last frame.
    std::atomic<bool> m_actionFailed{false};
    std::unique_ptr<QThread> m_worker;
    std::atomic<bool> m_workerStopped{false};
    std::unique_ptr<_private::WorkerCalls> m_calls;
    QMetaMethod m_requestCall;
    std::condition_variable m_condition;
    std::mutex m_mutex;
    /// Worker thread only.
    std::size_t m_currentFrameIndex = 0;
    PostProcessingManager::Providers m_providers;
    std::unique_ptr<PostProcessingManager> m_postProcessing;
    /// The data paths; removed on the worker before the engine goes.
    std::vector<std::pair<std::shared_ptr<processing::DataProvider>, std::unique_ptr<processing::LambdaListener>>>
        m_listeners;
    std::vector<QMetaObject::Connection> m_connections;
    /// The volume-with-bounds rendezvous, worker thread only.
    framedata::RIVol m_pendingVolume;
    std::pair<double, double> m_pendingBounds{-1.0, -1.0};
    /// The vol copy's temporary destination; empty for other exports.
    std::unique_ptr<storage::VolArchive> m_destination;
    boost::filesystem::path m_destinationFile;
    /// The temporary archive has been created, and then renamed into place.
    bool m_destinationCreated = false;
    bool m_destinationKept = false;
    /// A frame pass puts its files in place behind the writers (the writers alone do not).
    bool m_keepBehind = false;
    /// The files whose flush and rename run behind the writers, oldest first, with their results;
    /// any thread that writes (the worker, the thread of the process for renderings), under
    /// m_keptMutex. The flushes of several files go to the disk side by side: one at a time, each
    /// waits for the disk alone.
    static constexpr std::size_t KEPT_IN_FLIGHT = 4;
    struct KeptFile
    {
        boost::filesystem::path path;
        std::future<FileReplaceResult> result;
    };
    std::mutex m_keptMutex;
    std::deque<KeptFile> m_kept;
    /// Looked up once: the hand-off logs several lines per frame.
    std::shared_ptr<spdlog::logger> m_log;
    /// The thread that made the engine, where its worker objects return at the end.
    QThread* m_home = nullptr;
    /// 3D renderings only; used on the thread of the process.
    std::unique_ptr<Rendering::VtkRenderer> m_exportRenderer;
    vtkSmartPointer<vtkRenderWindow> m_renderWindow;
    /// Movies only: the options of the frames, the encoder's absolute path.
    std::unique_ptr<ContentBasedOptions> m_aviOptions;
    QString m_encoder;
};

} // namespace zv::export_core
