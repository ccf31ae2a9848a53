#pragma once

// The page's "movement_control" object: the stage position, whether the stage may move, the park
// position, the focus height, and the stage wrapper's movement notifications re-emitted.
//
// Threads: the main thread, where the stage wrapper lives; a notification emitted elsewhere is
// queued there before it is re-emitted.

#include <QJsonObject>
#include <QObject>

#include <memory>

namespace zv::acquisition {
class StageWrapper;
}

namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::widgets {

class MovementControl : public QObject
{
    Q_OBJECT

public:
    /// stage must outlive the bridge. Registers itself as "movement_control".
    MovementControl(WebChannelHelper& channel, zv::acquisition::StageWrapper& stage);
    ~MovementControl() override;
    MovementControl(const MovementControl&) = delete;
    MovementControl& operator=(const MovementControl&) = delete;

signals:
    void movementStopped();
    void movementAllowed();
    void movementNotAllowed();

public slots:
    /// The stage position as a property record.
    QJsonObject position();
    bool canDoTranslation();
    void moveToPark();
    /// The z axis to the absolute height, given in micrometres.
    void moveZFocus(double zFocusInMicrometers);

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

} // namespace zv::webpanel::widgets
