#include "sarnikui/auxiliary/WhiteLightUI.h"

#include "sarnikui/widgets/QInteractiveToolButton.h"
#include "sarnikui/widgets/QWhiteLight.h"

#include <acquisition/Api.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/state/WhiteLightState.h>

#include <QAction>
#include <QIcon>

#include <memory>

namespace zv::sarnikui {
namespace {

QInteractiveToolButton* whiteLightButton(bool captionEnabled)
{
    const QString text = WhiteLightUI::tr("White Light");
    return new QInteractiveToolButton(text, QIcon(":/gfx/wlOFF"), QIcon(":/gfx/wlON"), text, QIcon(":/gfx/stopAcqOFF"),
                                      QIcon(":/gfx/stopAcqON"), captionEnabled);
}

} // namespace

WhiteLightUI::WhiteLightUI(acquisition::Api& api, QObject* parent, QWidget* viewerParent)
    : QObject(parent), m_toolButton(nullptr), m_sideToolButton(nullptr), m_action(nullptr), m_api(api),
      m_whiteLightState(api.whiteLightState()), m_viewer(new QWhiteLight(viewerParent))
{
    m_viewer->hide();
    m_toolButton = whiteLightButton(true);
    m_sideToolButton = whiteLightButton(false);
    m_action = new QAction(tr("White Light"), parent);
    m_toolButton->setEnabled(false);
    m_sideToolButton->setEnabled(false);
    m_action->setEnabled(false);
    connect(m_toolButton, &QInteractiveToolButton::clicked, m_action, &QAction::trigger);
    connect(m_sideToolButton, &QInteractiveToolButton::clicked, m_action, &QAction::trigger);
    connect(m_action, &QAction::triggered, this, &WhiteLightUI::toggleWhiteLight);
}

WhiteLightUI::~WhiteLightUI()
{
    delete m_viewer;
}

void WhiteLightUI::addStateConnections()
{
    connect(&m_api, &acquisition::Api::activityChanged, this, [this](acquisition::Activity activity, bool begun) {
        if (activity != acquisition::Activity::WhiteLight)
            return;
        if (begun)
            onWhiteLightEntered();
        else
            onWhiteLightExited();
    });
    connect(m_whiteLightState, &acquisition::WhiteLightState::newWhiteLightImage, m_viewer, &QWhiteLight::onNewImage);
    // Off from a run's beginning to the end of its acquisition.
    const auto begun = std::make_shared<bool>(false);
    connect(&m_api, &acquisition::Api::runPhaseChanged, this, [this, begun](acquisition::RunPhase phase) {
        using acquisition::RunPhase;
        if (phase == RunPhase::Calibrating) {
            *begun = true;
            setButtonsEnabled(false);
        } else if (*begun && (phase == RunPhase::AcquisitionEnded || phase == RunPhase::Failed)) {
            *begun = false;
            setButtonsEnabled(true);
        }
    });
}

void WhiteLightUI::toggleWhiteLight()
{
    if (isWhiteLightActive())
        m_api.stopWhiteLight();
    else
        m_api.startWhiteLight();
}

void WhiteLightUI::stopWhiteLight()
{
    if (isWhiteLightActive())
        toggleWhiteLight();
}

bool WhiteLightUI::isWhiteLightActive() const
{
    return m_whiteLightState->active();
}

bool WhiteLightUI::saveImage(const QString& path)
{
    return m_viewer->grabSquareImage().save(path);
}

void WhiteLightUI::setEnabled(bool enabled)
{
    m_toolButton->setEnabled(enabled);
    m_sideToolButton->setEnabled(enabled);
    m_action->setEnabled(enabled);
}

void WhiteLightUI::setViewerGeometry(const QRect& geometry)
{
    m_viewer->setGeometry(geometry);
}

void WhiteLightUI::setViewerVisible(bool visible)
{
    if (visible)
        m_viewer->show();
    else
        m_viewer->hide();
}

void WhiteLightUI::onWhiteLightEntered()
{
    m_viewer->show();
    m_toolButton->setRunning(true);
    m_sideToolButton->setRunning(true);
    emit whiteLightToggled(true);
}

void WhiteLightUI::onWhiteLightExited()
{
    m_viewer->hide();
    m_toolButton->setRunning(false);
    m_sideToolButton->setRunning(false);
    emit whiteLightToggled(false);
}

void WhiteLightUI::setButtonsEnabled(bool enabled)
{
    m_toolButton->setEnabled(enabled);
    m_sideToolButton->setEnabled(enabled);
}

} // namespace zv::sarnikui
