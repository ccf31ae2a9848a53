#pragma once

// What the acquisition controller asks of the window that holds it: its save buttons, its time
// line's markers, its layout, the reconstruction of the pending frames at the end of an
// acquisition, the cancel of a calibration dialog, its user feedback, its opened files, its title
// and its acquisition-enabled flag. The acquisition window implements it; tests give an
// implementation that records the calls.
//
// GUI thread only.

#include <QMetaObject>
#include <QString>

#include <functional>

class QObject;

namespace zv::storage {
class OpenedFilesCoordinator;
}

namespace zv::sarnikui {

class UserFeedback;

class IAcquisitionWindow
{
public:
    virtual ~IAcquisitionWindow() = default;

    virtual void toggleSaveButtons(bool enabled) = 0;
    /// Clears the A and B markers of the time line.
    virtual void resetMarkers() = 0;
    /// Lays the floating panels out again.
    virtual void adaptGeometry() = 0;
    /// Reconstructs the open archive's frames between from and to (-1, -1: all) that are still
    /// pending, asking first when ask is true, then calls onDone; with nothing pending (or No)
    /// onDone runs at once. zv::LogicError while an acquisition runs.
    virtual void process_pending_frames(bool ask, std::function<void()> onDone, int from, int to,
                                        bool acquisitionFinished) = 0;
    /// Connects the window's calibrationAbort signal (the user cancelled a calibration dialog) to
    /// slot, called in context's thread while context lives.
    virtual QMetaObject::Connection connectCalibrationAbort(QObject* context, std::function<void()> slot) = 0;
    virtual UserFeedback& userFeedback() = 0;
    virtual storage::OpenedFilesCoordinator& coordinator() = 0;
    /// The title of the window's menu bar (the open archive's name).
    virtual void setMenuBarTitle(const QString& title) = 0;
    /// The window's acquisition-enabled flag, written whenever the controller is enabled or disabled.
    virtual void setAcquisitionEnabledFlag(bool enabled) = 0;
};

} // namespace zv::sarnikui
