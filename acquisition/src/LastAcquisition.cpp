#include "acquisition/LastAcquisition.h"

#include <QSettings>

#include <stdexcept>

namespace zv::acquisition {

namespace {

const QString TYPE_KEY = QStringLiteral("acquisition/lastAcquisitionType");
const QString FINISHED_KEY = QStringLiteral("acquisition/lastAcquisitionFinished");
const QString FILE_KEY = QStringLiteral("acquisition/lastAcquisitionFile");

} // namespace

LastAcquisition::LastAcquisition() : m_settings(std::make_unique<QSettings>()) {}

LastAcquisition::~LastAcquisition() = default;

void LastAcquisition::setAcquisitionFile(const QString& file)
{
    QString type;
    if (file.endsWith(QStringLiteral(".vol"), Qt::CaseSensitive))
        type = QStringLiteral("sarnik");
    else if (file.endsWith(QStringLiteral(".xvol"), Qt::CaseSensitive))
        type = QStringLiteral("zvk1");
    else
        throw std::invalid_argument("setAcquisitionFile only accepts files with .vol or .xvol extension");
    m_settings->setValue(TYPE_KEY, type);
    m_settings->setValue(FINISHED_KEY, false);
    m_settings->setValue(FILE_KEY, file);
}

void LastAcquisition::markAcquisitionFinished()
{
    m_settings->setValue(FINISHED_KEY, true);
}

QString LastAcquisition::path() const
{
    return m_settings->value(FILE_KEY, QString()).toString();
}

bool LastAcquisition::properlyFinished() const
{
    return m_settings->value(FINISHED_KEY, true).toBool();
}

LastAcquisition::Type LastAcquisition::type() const
{
    const QString type = m_settings->value(TYPE_KEY, QStringLiteral("success")).toString();
    if (type == QStringLiteral("sarnik"))
        return VOL;
    if (type == QStringLiteral("zvk1"))
        return XVOL;
    return OTHER;
}

void LastAcquisition::resetFields()
{
    QSettings settings;
    settings.setValue(TYPE_KEY, QString());
    settings.setValue(FINISHED_KEY, true);
    settings.setValue(FILE_KEY, QString());
}

} // namespace zv::acquisition
