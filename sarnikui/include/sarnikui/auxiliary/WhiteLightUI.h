#pragma once

// The white-light preview of the acquisition window: two "White Light" tool buttons and a menu
// action that start and stop the white-light state of the acquisition interface, and the viewer
// window that shows the state's images. The buttons and the viewer follow the state itself
// (entered: viewer shown, stop icons, whiteLightToggled(true); exited: the opposite), never the
// last click. While an acquisition runs both buttons are disabled.
//
//   button click -> action -> toggleWhiteLight -> Api::startWhiteLight / stopWhiteLight
//   WhiteLightState entered / exited -> viewer, buttons, whiteLightToggled
//   WhiteLightState::newWhiteLightImage -> QWhiteLight::onNewImage
//
// GUI thread only; the state's signals arrive through automatic connections.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <sarnikui/widgets/QWhiteLight.h>

class QAction;
class QWidget;

namespace zv::acquisition {
class Api;
class WhiteLightState;
} // namespace zv::acquisition

namespace zv::sarnikui {

class QInteractiveToolButton;

class WhiteLightUI : public QObject
{
    Q_OBJECT

public:
    /// The viewer is created hidden as a child of viewerParent; buttons and action start disabled.
    WhiteLightUI(acquisition::Api& api, QObject* parent, QWidget* viewerParent);
    ~WhiteLightUI() override;

    /// Follows the white-light state and the acquiring state; called once.
    void addStateConnections();
    /// Stops the preview when it runs; never starts it.
    void stopWhiteLight();
    bool isWhiteLightActive() const;
    /// Saves what the viewer shows in its square (format from the suffix); false when the file
    /// could not be written, which the caller reports to the user.
    bool saveImage(const QString& path);
    void setEnabled(bool enabled);
    void setViewerGeometry(const QRect& geometry);
    void setViewerVisible(bool visible);

    /// The button with a caption shown on hover (the tool bar's).
    QInteractiveToolButton* toolButton() const { return m_toolButton; }
    /// The button without a caption (the side grid's).
    QInteractiveToolButton* sideToolButton() const { return m_sideToolButton; }
    QAction* action() const { return m_action; }
    QWhiteLight* viewer() const { return m_viewer.data(); }

signals:
    void whiteLightToggled(bool on);

private:
    void toggleWhiteLight();
    void onWhiteLightEntered();
    void onWhiteLightExited();
    void setButtonsEnabled(bool enabled);

    QInteractiveToolButton* m_toolButton;
    QInteractiveToolButton* m_sideToolButton;
    QAction* m_action;
    acquisition::Api& m_api;
    const acquisition::WhiteLightState* m_whiteLightState;
    // Owned, though a child of the viewer's parent widget: guarded, should that parent go first.
    QPointer<QWhiteLight> m_viewer;
};

} // namespace zv::sarnikui
