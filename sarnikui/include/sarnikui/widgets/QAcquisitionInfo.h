#pragma once

// The small status panel of a running acquisition: a coloured state line ("Calibrating...",
// "Acquiring...", "Finishing", "Idle") and below it the kind of acquisition ("Manual Stop",
// "Single Shot") or, for a time lapse, "Remaining Time:" over a live countdown. Passive: the
// acquisition controller calls its slots as the acquisition moves on and asks isBusy for the
// window's layout. A countdown is stopped by every slot that leaves the time lapse's acquiring
// display, so an old countdown never rewrites a later text.
//
// GUI thread only.

#include <definitions/acquisition/AcquisitionSettings.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>

class QLabel;
class QVBoxLayout;

namespace zv::sarnikui {

class QAcquisitionInfo : public QWidget
{
    Q_OBJECT

public:
    /// The shortest possible duration of one time point; asked once per time-lapse start.
    using DurationProvider = std::function<std::chrono::duration<double>()>;

    QAcquisitionInfo(DurationProvider minimalShotDuration, QWidget* parent = nullptr);
    ~QAcquisitionInfo() override;

    /// True unless idle.
    bool isBusy() const;

    /// "%02i:%02i:%02i" of t milliseconds, hours unbounded; zero once t is negative.
    static QString countdownText(std::int64_t milliseconds);

    QLabel* acquiringLabel() const { return m_acquiringLabel; }
    QLabel* remainingTimeLabel() const { return m_remainingTime; }
    QLabel* countdownLabel() const { return m_countdownLabel; }
    bool isCountdownRunning() const { return m_countdownTimer.isActive(); }

public slots:
    void setAcquisitionSettings(AcquisitionSettings acqSettings);
    void acquisitionStarted();
    void acquisitionAcquiring();
    void acquisitionFinishing();
    void acquisitionFinished();

private slots:
    void update_time();

private:
    enum State
    {
        Calibrating = 0,
        Acquiring = 1,
        Finishing = 2,
        Idle = 4,
    };
    enum Mode
    {
        TimeLapse = 0,
        ManualStop = 1,
        SingleShot = 2,
    };

    void stopCountdown();

    DurationProvider m_minimalShotDuration;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_acquiringLabel = nullptr;
    QLabel* m_remainingTime = nullptr;
    QLabel* m_countdownLabel = nullptr;
    QTimer m_countdownTimer;
    QElapsedTimer m_elapsed;
    bool m_countdownActive = false;
    double m_expectedDurationMs = 0.0;
    AcquisitionSettings m_settings;
    int m_state = Idle;
    int m_mode = ManualStop;
};

} // namespace zv::sarnikui
