#pragma once

// The small frameless dialog in which a new mounting medium is typed: its RI (checked against the
// allowed range 1.0 to 2.5 and, with a confirmation, the typical range 1.3 to 1.7) and its name.
//
// GUI thread only.

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace zv::sarnikui {

class QRIBackgroundAddDialog : public QDialog
{
    Q_OBJECT

public:
    explicit QRIBackgroundAddDialog(QWidget* parent = nullptr);
    ~QRIBackgroundAddDialog() override;

    /// Writes the accepted name into name and returns the accepted RI; meaningful once accepted.
    float enteredMedium(QString& name) const;

    /// The address behind the "customer area" link of the confirmation, from the setting
    /// "sarnikui/customerAreaUrl".
    static QString customerAreaUrl();

signals:
    /// Declared for listeners; the dialog's result is read through enteredMedium.
    void addNewRI(float fValue, QString nValue);

private slots:
    void on_pbAdd_clicked();
    void on_tbExit_clicked();

private:
    QLineEdit* m_lineEditValue = nullptr;
    QLineEdit* m_lineEditName = nullptr;
    QString m_name;
    float m_ri = 0.0f;
};

} // namespace zv::sarnikui
