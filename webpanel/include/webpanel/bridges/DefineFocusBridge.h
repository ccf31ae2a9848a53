#pragma once

// The page's "define_focus_helper" object: the define-focus workflow of a well-plate acquisition
// (plate, areas, focus locations visited one by one, focus wells added or removed after the
// interpolation check, a white-light preview of every location), driven through the workflow's
// helper, which the bridge owns. The helper's images reach the page as Base64 PNGs 512 pixels
// wide, wells as property JSON text, error codes as names. The preview starts after the slot has
// returned and runs in the helper's own local event loops on the main thread (the helper and the
// Api it drives live there), with the live camera stream held back; one preview runs at a time.
//
// Threads: the main thread, for every slot, signal and the helper.

#include <acquisition/FocusMap.h>
#include <acquisition/focus/DefineFocusHelper.h>

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>

namespace zv::acquisition {
class Api;
}

namespace zv::webpanel {
class WebChannelHelper;
}
namespace zv::webpanel::streams {
class CameraServer;
}

namespace zv::webpanel::widgets {

class DefineFocusBridge : public QObject
{
    Q_OBJECT

public:
    /// cameraServer is the place where the window keeps its live camera stream, read at each
    /// preview (it may hold none); api and the place must outlive the bridge. Takes the helper
    /// over and registers itself as "define_focus_helper".
    DefineFocusBridge(WebChannelHelper& channel, zv::acquisition::Api& api,
                      std::unique_ptr<streams::CameraServer>& cameraServer,
                      std::unique_ptr<zv::acquisition::DefineFocusHelper> helper);
    /// Cancels a running preview first.
    ~DefineFocusBridge() override;
    DefineFocusBridge(const DefineFocusBridge&) = delete;
    DefineFocusBridge& operator=(const DefineFocusBridge&) = delete;

    /// From the start of a preview to its whiteLightPreviewFinished.
    bool whiteLightPreviewRunning() const;

signals:
    void whiteLightImage(QByteArray image, QByteArray well, bool isFocusPoint, bool afSuccess);
    void whiteLightPreviewFinished(bool success, QString message);
    void focusDefined(bool success, QString message, QByteArray well, QString errorCode);
    void sensitivityCalibrationStarted();
    void sensitivityCalibrationFinished(bool success, QString message);

public slots:
    void unloadWellplate();
    /// model is the UUID of a plate of the Api's catalogue; another text is logged and ignored.
    void wellplateLoaded(QString model);
    void resetCurrentLocation();
    void setParametrizedAreas(QJsonObject parametrizedAreaListJson);
    void resetParametrizedAreas();
    /// A 64-bit count: the channel has no JSON form for size_t where it is unsigned long.
    qulonglong totalLocationsToDo();
    /// {"valid", "missingRows", "missingCols"}; "valid" false with empty arrays when a list is
    /// malformed or the helper refuses the check (no plate or no focus model yet).
    QJsonObject validateFocusLocations(QJsonObject addedLocations, QJsonObject removedLocations);
    void updateFocusLocations(QJsonObject addedLocations, QJsonObject removedLocations);
    void setFocus();
    bool done();
    void moveToLocation(QJsonObject wellAddress, int numberWithinWell);
    bool moveZFocus(double zFocusInMicrometers);
    bool moveToGridscan(int gridscanSize, int gridscanIndex);
    QJsonObject currentLocation();
    QJsonObject focusDzVsRi();
    zv::FocusMap focusMap();
    void dumpAFImages();
    /// Refused at once with whiteLightPreviewFinished(false, "White light preview already running")
    /// while a preview runs.
    void startWhiteLightPreview();
    void cancelWhiteLightPreview();

private:
    void onWhiteLightImage(const zv::framedata::WhiteLight& image, const zv::Location& location, bool isFocusPoint,
                           bool afSuccess);
    void onFocusDefined(zv::acquisition::DefineFocusHelper::ErrorCode code, const std::string& message,
                        const zv::Location& location);
    void runPreview();

    std::unique_ptr<zv::acquisition::DefineFocusHelper> m_helper;
    zv::acquisition::Api& m_api;
    std::unique_ptr<streams::CameraServer>& m_cameraServer;
    bool m_previewRunning = false;
    /// The helper's refusals so far (focusDefined with LogicError): a check it refused is no check.
    int m_refusals = 0;
};

} // namespace zv::webpanel::widgets
