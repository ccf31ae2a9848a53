#pragma once

// The single writer of a recording: any thread posts items, which are stamped in the posting
// thread and queued; a worker thread of its own writes them into the database in queue order.

#include <cstdint>
#include <memory>
#include <string>

namespace zv::diagnostics {

class IDiagnosticsDatabase;

class DiagnosticsThread
{
public:
    /// Fixes the time origin of the recording and starts the worker. Throws std::system_error
    /// when the worker cannot be started; the database is then closed.
    explicit DiagnosticsThread(std::unique_ptr<IDiagnosticsDatabase> database);
    /// Stops, then joins the worker. Must not run on the worker.
    ~DiagnosticsThread();
    DiagnosticsThread(const DiagnosticsThread&) = delete;
    DiagnosticsThread& operator=(const DiagnosticsThread&) = delete;

    void startContext(std::int64_t id, const std::string& name, std::int64_t parentId);
    void startContext(std::int64_t id, const std::string& name, std::int64_t parentId, std::int64_t value);
    void updateValue(std::int64_t id, std::int64_t value);
    void stopContext(std::int64_t id);
    /// Only the last component of file (after the last "/" or "\") is recorded.
    void addEvent(std::int64_t id, const std::string& file, std::int64_t line, const std::string& variable,
                  const std::string& message);

    /// Writes what was queued before this call, closes the database and returns when the worker
    /// has ended; later posts are dropped. Returns at once when already stopped.
    void stop();

    /// The number the file records for the calling thread: its operating-system thread id.
    static std::int64_t threadNumber();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace zv::diagnostics
