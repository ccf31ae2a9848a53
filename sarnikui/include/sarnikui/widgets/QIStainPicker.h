#pragma once

// One digital-stain slot of the acquisition window: a pie button in the stain's colour and state,
// the stain's name above it, a colour wheel that opens over the button, and show/hide, delete and
// information buttons below. It keeps no stain data: clicks leave as requests carrying the slot id,
// and the stains manager's republished list (onStainsChanged) redraws it.
//
// GUI thread only. Children placed by fractions of the widget's size.

#include "sarnikui/widgets/QPieButton.h"

#include <algochain/StainColor.h>
#include <algochain/Stainwise.h>

#include <QColor>
#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

class QToolButton;

namespace zv::sarnikui {

class QColorPicker;
class QInteractiveLineEdit;

class QIStainPicker : public QWidget
{
    Q_OBJECT

public:
    QIStainPicker(int id, bool locked, QWidget* parent = nullptr);
    ~QIStainPicker() override;

    int id() const { return m_id; }
    bool isEmpty() const;
    bool isSelected() const;
    bool isShown() const { return !m_stainHidden; }
    StainColor color() const;
    bool creationPending() const { return m_creationPending; }
    bool stainHidden() const { return m_stainHidden; }
    QPBStatus status() const;

    void resetIfId(int id);
    void setSelected(int id);
    void setUnselected(int id);
    /// Ends a pending creation: keep selects the new stain, otherwise the slot is emptied and the
    /// stain deleted. Nothing without a pending creation.
    void endStainCreation(int id, bool keep);

    QPieButton* pieButton() const { return m_pie; }
    QColorPicker* colorPicker() const { return m_colorPicker; }
    QInteractiveLineEdit* nameEdit() const { return m_nameEdit; }
    QToolButton* showHideButton() const { return m_showHideButton; }
    QToolButton* deleteButton() const { return m_deleteButton; }
    QToolButton* infoButton() const { return m_infoButton; }
    const QIcon& showingIcon() const { return m_showingIcon; }
    const QIcon& hiddenIcon() const { return m_hiddenIcon; }

signals:
    void colorSet(int id, StainColor color);
    void nameSet(int id, QString name);
    void showRequest(int id, bool value);
    void deleteRequest(int id);
    void deselectPickers(int id);
    void newStainToProcess(int id, QString name, QColor color);
    void stopStainToProcess();
    void abordChoosing(int id);
    void requestStainInfo(int id);

public slots:
    void onStainsChanged(QList<Stainwise> stains);

protected slots:
    void buttonPressed(QPBStatus status);
    void colorSelected(QColor color);
    void labelSet();
    void labelChanged(QString text);
    void labelClick();
    void chooseColor();
    void abordChooseColor(int id);
    void hidePressed();
    void deletePressed();
    void setDefault();
    void openInfoDialog();

protected:
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateLayout();
    void applyLockedLook();
    void stopStainProcessing();
    void showToolButtons(bool show);
    void setNameStyle(const char* textColour);

    int m_id;
    bool m_locked;
    bool m_creationPending = false;
    bool m_stainHidden = false;
    QPieButton* m_pie;
    double m_pieCentreY = 0.53;
    double m_pieRadius = 0.23;
    QColorPicker* m_colorPicker;
    double m_pickerCentreY = 0.53;
    double m_pickerRadius = 0.35;
    QInteractiveLineEdit* m_nameEdit;
    double m_nameTop = 0.1;
    double m_nameTopChoosing = 0.02;
    double m_nameWidth = 0.8;
    double m_nameHeight = 0.15;
    QToolButton* m_showHideButton;
    QToolButton* m_deleteButton;
    QToolButton* m_infoButton;
    double m_buttonTop = 0.77;
    double m_buttonSize = 0.2;
    double m_buttonGap = 0.02;
    QIcon m_showingIcon;
    QIcon m_hiddenIcon;
};

} // namespace zv::sarnikui
