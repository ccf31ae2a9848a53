#pragma once

// The dialog of one stain's name, colour and measurements (mean index, mean gradient, voxels,
// volume), bound to one stain id: it fills itself from the stains manager's properties of that
// stain and reports edits through nameChanged and colorChanged.
//
// GUI thread only.

#include <algochain/StainProperties.h>
#include <algochain/Stainwise.h>

#include <QColor>
#include <QDialog>
#include <QString>

#include <tuple>

namespace Ui {
class QStainInfoDialog;
}

class QColorDialog;

namespace zv::sarnikui {

class QStainInfoDialog : public QDialog
{
    Q_OBJECT

public:
    QStainInfoDialog(int stainId, QWidget* parent = nullptr);
    ~QStainInfoDialog() override;

    int stainId() const { return m_stainId; }
    /// The colour dialog while one is open, else null.
    QColorDialog* colorDialog() const { return m_colorDialog; }

signals:
    void nameChanged(QString name);
    void colorChanged(QColor color);
    void requestStainProperties();

public slots:
    void setStainProperties(std::tuple<Stainwise, StainProperties> props);

private slots:
    void on_tbPalette_clicked();

private:
    void showColour(const QColor& colour);

    Ui::QStainInfoDialog* ui;
    int m_stainId;
    QColorDialog* m_colorDialog = nullptr;
};

} // namespace zv::sarnikui
