#pragma once

// The handle of one export run: owns the engine, hands out the callable that performs the whole
// export on the thread that calls it, takes the cancel request, and reports through its signals.
//
// Threads: lives on the thread that creates it, whose event loop turns the engine's posted events
// into error and finalizing. progress, finished and cancelled come from the exporting thread,
// exportingTo from the thread that writes the file: receivers on other threads get them queued.
// The exception of error lives only during the emission: receive it directly on this thread.
// The owner keeps the process alive until its exportFunction has returned.

#include <QObject>

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zv {
class PostProcessingManager;
namespace storage {
class VolFileManager;
}
} // namespace zv

namespace zv::export_core {

struct BaseOptions;
class Process_P;

class Process : public QObject
{
    Q_OBJECT

public:
    /// Copies options (a negative last frame becomes the last frame of an open source) and builds
    /// the engine; its refusals leave the constructor and no process exists.
    Process(const BaseOptions& options, const storage::VolFileManager& source,
            const PostProcessingManager& postProcessing, QObject* parent = nullptr);
    /// Stops the engine's worker thread and waits for it.
    ~Process() override;

    /// Performs one export on the calling thread: the routine of the options' content (or the
    /// vol copy), then the frame pass. Never throws: failures, also those before the frame pass
    /// (options of no export kind, a pair outside the format table), come as error and
    /// finished(false).
    std::function<void()> exportFunction();

    Process_P& engine();

    /// What the run's finished told, or nothing before it. Any thread. The run starts as its
    /// exportFunction is called, often before the owner has connected to finished: once that
    /// function has returned, this tells how the run ended whenever finished came.
    std::optional<bool> outcome() const;

public slots:
    /// Stops the run before its next frame. Any thread.
    void cancel();

signals:
    void progress(int percent);
    void finished(bool success);
    void finalizing();
    void cancelled();
    void error(const std::exception& ex);
    void exportingTo(boost::filesystem::path path);

protected:
    void customEvent(QEvent* event) override;

private:
    void runExport();

    std::unique_ptr<Process_P> d;
    /// -1 before finished, else its success.
    std::atomic<int> m_outcome{-1};
};

} // namespace zv::export_core
