#pragma once

// One unit of an extraction: the coordinator runs procedure on its worker thread, one phase at a
// time. The phase object itself lives on the thread that created it (the caller of extract), so
// cancel runs there and only cancels the future, which procedureImpl polls between units of work.

#include <QFutureInterface>
#include <QObject>

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace zv::data_ops {

class GenericPhase : public QObject
{
    Q_OBJECT

public:
    GenericPhase();
    ~GenericPhase() override;

    /// What the phase does, for the logs (title, what it extracts, to which folder).
    virtual std::string name() = 0;
    /// The folders the phase writes; a new extraction empties them first.
    virtual std::vector<boost::filesystem::path> outputFolders() const = 0;

    /// Reports the future started, runs procedureImpl, reports it finished. An exception of
    /// procedureImpl passes to the caller; the future then stays started.
    void procedure();
    /// Cancels the future; procedureImpl ends at its next check. Any thread.
    void cancel();

signals:
    void progress(int percent, double remainingTime);

protected:
    /// The phase's work, on the calling thread.
    virtual void procedureImpl() = 0;
    /// True once cancel has been called.
    bool isCancelled() const;
    QFutureInterface<void>& future() { return m_future; }

private:
    QFutureInterface<void> m_future;
};

} // namespace zv::data_ops
