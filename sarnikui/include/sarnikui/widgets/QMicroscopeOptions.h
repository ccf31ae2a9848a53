#pragma once

// What the connected microscope offers: its serial number, the motorised stage, and the
// fluorescence filter configurations of its module, one of which the user can apply. Follows the
// acquisition facade's description and capabilities reports; tells the main window whether
// acquiring is possible at all.
//
// GUI thread only.

#include <definitions/MicroscopeDescription.h>
#include <devices/CapabilitiesDescription.h>

#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QComboBox;
class QDialogButtonBox;
class QGridLayout;
class QGroupBox;
class QLabel;

namespace zv::acquisition {
class Api;
}

namespace zv::sarnikui {

class QMicroscopeOptions : public QDialog
{
    Q_OBJECT

public:
    explicit QMicroscopeOptions(acquisition::Api* api);
    ~QMicroscopeOptions() override;

    /// Follows the facade's description and capabilities reports.
    void addApiConnections();

signals:
    void acquiringPossible(bool canAcquire);

private slots:
    void onDescription(zv::MicroscopeDescription description);
    void onCapabilities(zv::devices::CapabilitiesDescription capabilities);
    void onActionButton(QAbstractButton* button);
    void onFluoConfigurationSelected(int index);

private:
    acquisition::Api* m_api;
    QString m_appliedConfiguration;
    QString m_selectedConfiguration;
    QList<QStringList> m_filtersPerConfiguration;

    QGroupBox* m_fluoChannelSettings = nullptr;
    QComboBox* m_selectChannelConfiguration = nullptr;
    QGridLayout* m_channelDescription = nullptr;
    QLabel* m_noOptionsLabel = nullptr;
    QLabel* m_labelMS = nullptr;
    QLabel* m_microscopeSN = nullptr;
    QDialogButtonBox* m_buttonBox = nullptr;
};

} // namespace zv::sarnikui
