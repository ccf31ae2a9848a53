#pragma once

// The time panel: the selected frame's number and time in large digits, playback at 1x to 32x,
// jumps to the first and the last frame, and the markers A and B set at the selected frame.
// It never loads data: it asks for a frame with requestFrame, and the owner reports the loaded
// frame through onSelectedFrameChanged. Playback waits between two requests for the recorded
// interval between the next two frames divided by the speed.
//
// Without frames the play, rewind and forward buttons are disabled (nothing to request).
//
// GUI thread only. Children placed by fractions of the panel's size at each resize.

#include <storage/vol_files/index/FramesContentMap.h>

#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>

class QComboBox;
class QLabel;

namespace zv::sarnikui {

class QInteractiveToolButton;

class QTimePanel : public QWidget
{
    Q_OBJECT

public:
    explicit QTimePanel(QWidget* parent = nullptr);
    ~QTimePanel() override;

    /// "%02i:%02i:%02i.%02i" of hours, minutes, seconds and hundredths: 3725370 gives
    /// "01:02:05.37".
    static QString formatTime(int64_t ms);

    // Read-only views of the state, for the owner and the tests.
    const QList<int64_t>& currentFrameTimes() const { return frameTimes; }
    int64_t currentTime() const { return currentMs; }
    bool isPlaying() const { return playing; }
    int currentSpeedFactor() const { return speedFactor; }
    QLabel* frameNumberLabel() const { return frameLabel; }
    QLabel* frameTimeLabel() const { return timeLabel; }
    QInteractiveToolButton* playToolButton() const { return playButton; }
    QInteractiveToolButton* rewindToolButton() const { return rewindButton; }
    QInteractiveToolButton* forwardToolButton() const { return forwardButton; }
    QInteractiveToolButton* markerAToolButton() const { return markerAButton; }
    QInteractiveToolButton* markerBToolButton() const { return markerBButton; }
    QComboBox* speedComboBox() const { return speedBox; }
    const QIcon& playIconOff() const { return playOffIcon; }
    const QIcon& playIconOn() const { return playOnIcon; }
    const QIcon& pauseIconOff() const { return pauseOffIcon; }
    const QIcon& pauseIconOn() const { return pauseOnIcon; }

signals:
    void requestFrame(int64_t ms);
    void mkAChanged(int64_t ms);
    void mkBChanged(int64_t ms);

public slots:
    void onArchiveLoaded();
    void onArchiveClosed();
    void onFramesChanged(const storage::FramesContentMap& contents);
    void onSelectedFrameChanged(int64_t ms);

private slots:
    void btPlayClicked();
    void btRewindClicked();
    void btAClicked();
    void btBClicked();
    void btFwdClicked();
    void speedComboBoxChanged(int index);
    void playing_go_to_next_frame();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void togglePlaying();
    void refreshLabels();
    void layoutChildren();
    /// Play, rewind and forward have a frame to request only while there are frames.
    void enableFrameButtons();

    QLabel* frameCaption = nullptr;
    QLabel* timeCaption = nullptr;
    QLabel* frameLabel = nullptr;
    QLabel* timeLabel = nullptr;
    QInteractiveToolButton* playButton = nullptr;
    QInteractiveToolButton* rewindButton = nullptr;
    QInteractiveToolButton* forwardButton = nullptr;
    QInteractiveToolButton* markerAButton = nullptr;
    QInteractiveToolButton* markerBButton = nullptr;
    QComboBox* speedBox = nullptr;
    QList<int64_t> frameTimes;
    int64_t currentMs = 0;
    bool playing = false;
    int speedFactor = 1;
    QIcon playOnIcon;
    QIcon playOffIcon;
    QIcon pauseOnIcon;
    QIcon pauseOffIcon;
};

} // namespace zv::sarnikui
