#pragma once

// The signals of the data operations: every coordinator and updater owns one and hands it out
// by reference. Receivers on another thread than the emitter get them queued.

#include <QObject>
#include <QString>

namespace zv::data_ops {

class DataOpsEvents : public QObject
{
    Q_OBJECT

public:
    DataOpsEvents();
    ~DataOpsEvents() override;

signals:
    /// Once at the end of every extraction run, after any extractError of that run.
    void extractDone() const;
    /// Before each phase: its index (from 1) and the number of phases.
    void phaseStarted(int index, int count) const;
    /// The running phase's progress: percent 0 to 100, remaining time in seconds.
    void phaseProgress(int percentage, double remainingTime) const;
    void extractError(const QString& message) const;
    void xvolUpdateWithMipsFinished(bool success, QString errorMessage) const;
    void segUpdateProgress(int done, int total) const;
    void segUpdateFinished(bool success, QString errorMessage) const;
};

} // namespace zv::data_ops
