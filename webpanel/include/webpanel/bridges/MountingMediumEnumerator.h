#pragma once

// The page's "mounting_mediums" object: the mounting media with their refractive indices, the
// user's additions and removals, and the medium a set-up chose last, forwarded to the
// definitions' registry (which keeps them in the user settings).

#include <QJsonObject>
#include <QObject>
#include <QString>

namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::widgets {

class MountingMediumEnumerator : public QObject
{
    Q_OBJECT
public:
    /// No medium slows light less than vacuum does.
    static constexpr double MIN_REFRACTIVE_INDEX = 1.0;

    /// Registers itself as "mounting_mediums".
    MountingMediumEnumerator(WebChannelHelper& channel, QObject* parent);
    ~MountingMediumEnumerator() override;

public slots:
    /// One member per medium: its name, and its refractive index as a number.
    QJsonObject registeredMountingMediums();
    /// False, changing nothing, when a medium of that name exists already, the name is blank or
    /// the index is no finite number of at least MIN_REFRACTIVE_INDEX.
    bool registerMountingMedium(QString name, double value);
    /// Why no medium could have that refractive index, the range it must lie in included; empty
    /// when it may.
    QString refractiveIndexProblem(QString name, double value);
    /// False when no medium has that name.
    bool unregisterMountingMedium(QString name);
    /// The medium a set-up chose last, in either application; empty when none was kept.
    QString lastChosenMountingMedium();
    /// Keeps the medium a set-up chose; false, keeping nothing, when no medium has that name.
    bool setLastChosenMountingMedium(QString name);
};

} // namespace zv::webpanel::widgets
