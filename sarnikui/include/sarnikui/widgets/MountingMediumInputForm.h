#pragma once

// The chooser of the sample's mounting medium over the mounting-medium registry: a combo box
// ("RI: name" items carrying the name and the RI), "New" to register a medium typed into the add
// dialog, "Delete" for a user-defined one. The last choice is kept under
// "CustomBackgroundRI/lastNamedRI".
//
// GUI thread only.

#include <QString>
#include <QWidget>

class QComboBox;
class QGroupBox;
class QPushButton;

class MountingMediumInputForm : public QWidget
{
    Q_OBJECT

public:
    explicit MountingMediumInputForm(QWidget* parent = nullptr);
    ~MountingMediumInputForm() override;

    /// Fills the list, then records each later choice.
    void init();
    /// The selected medium's name; empty without selection.
    QString currentName() const;
    /// The selected medium's RI; 0 without selection.
    double currentRI() const;

    void initialise() { init(); }
    void populate() { fillList(); }
    QString mediumName() const { return currentName(); }
    double mediumRI() const { return currentRI(); }

private slots:
    void onSelectionChange(int index);
    void on_pbAdd_clicked();
    void on_pbRemove_clicked();

private:
    void fillList();
    void updateRemoveButton();

    QGroupBox* m_groupBox = nullptr;
    QComboBox* m_comboBox = nullptr;
    QPushButton* m_pbAdd = nullptr;
    QPushButton* m_pbRemove = nullptr;
};
