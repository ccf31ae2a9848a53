#include "gui/WidgetStateStoring.h"

#include "GuiLog.h"
#include "gui/QInteractiveSlider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QWidget>

namespace zv::WidgetStateStoring {

namespace {

QString groupOf(Module module)
{
    switch (module) {
    case SARNIKUI:
        return QStringLiteral("sarnikui");
    case BRISLET:
        return QStringLiteral("brislet");
    case FELDRIN:
        return QStringLiteral("feldrin");
    }
    return QStringLiteral("unknown");
}

bool isStoredKind(const QObject* object)
{
    return qobject_cast<const QCheckBox*>(object) || qobject_cast<const QRadioButton*>(object)
           || qobject_cast<const QComboBox*>(object) || qobject_cast<const QSpinBox*>(object)
           || qobject_cast<const QDoubleSpinBox*>(object) || qobject_cast<const QInteractiveSlider*>(object)
           || qobject_cast<const QLineEdit*>(object);
}

void storeValue(QSettings& settings, const QString& key, QObject* object)
{
    if (auto* box = qobject_cast<QCheckBox*>(object))
        settings.setValue(key, box->isChecked());
    if (auto* radio = qobject_cast<QRadioButton*>(object))
        settings.setValue(key, radio->isChecked());
    if (auto* combo = qobject_cast<QComboBox*>(object))
        settings.setValue(key, combo->currentIndex());
    if (auto* spin = qobject_cast<QSpinBox*>(object))
        settings.setValue(key, spin->value());
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(object))
        settings.setValue(key, spin->value());
    if (auto* slider = qobject_cast<QInteractiveSlider*>(object))
        settings.setValue(key, slider->value());
    if (auto* edit = qobject_cast<QLineEdit*>(object))
        settings.setValue(key, edit->text());
}

void restoreValue(const QSettings& settings, const QString& key, QObject* object)
{
    const QVariant value = settings.value(key);
    if (auto* box = qobject_cast<QCheckBox*>(object))
        box->setChecked(value.toBool());
    if (auto* radio = qobject_cast<QRadioButton*>(object))
        radio->setChecked(value.toBool());
    if (auto* combo = qobject_cast<QComboBox*>(object))
        combo->setCurrentIndex(value.toInt());
    if (auto* spin = qobject_cast<QSpinBox*>(object))
        spin->setValue(value.toInt());
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(object))
        spin->setValue(value.toDouble());
    if (auto* slider = qobject_cast<QInteractiveSlider*>(object))
        slider->setValue(value.toInt());
    if (auto* edit = qobject_cast<QLineEdit*>(object))
        edit->setText(value.toString());
}

void storeWalk(QSettings& settings, QObject* object)
{
    const QString name = object->objectName();
    if (name.isEmpty()) {
        const bool control = isStoredKind(object);
        gui::guiLogger()->log(control ? spdlog::level::warn : spdlog::level::trace,
                              "{}:{} Object of type \"{}\" has no name. Skipping", ZV_HERE,
                              object->metaObject()->className());
        return;
    }
    settings.beginGroup(name);
    if (isStoredKind(object))
        storeValue(settings, name, object);
    for (QObject* child : object->children())
        storeWalk(settings, child);
    settings.endGroup();
}

void readWalk(QSettings& settings, QObject* object)
{
    const QString name = object->objectName();
    if (!settings.childGroups().contains(name, Qt::CaseSensitive))
        return;
    settings.beginGroup(name);
    restoreValue(settings, name, object);
    for (QObject* child : object->children())
        readWalk(settings, child);
    settings.endGroup();
}

} // namespace

void store(QWidget* widget, Module module)
{
    QSettings settings;
    settings.beginGroup(groupOf(module));
    settings.beginGroup(widget->objectName());
    settings.setValue(QStringLiteral("_Size"), widget->size());
    settings.setValue(QStringLiteral("_Pos"), widget->pos());
    settings.endGroup();
    storeWalk(settings, widget);
    settings.endGroup();
}

void read(QWidget* widget, Module module)
{
    QSettings settings;
    settings.beginGroup(groupOf(module));
    settings.beginGroup(widget->objectName());
    if (settings.contains(QStringLiteral("_Size"))) {
        widget->resize(settings.value(QStringLiteral("_Size")).toSize());
        widget->move(settings.value(QStringLiteral("_Pos")).toPoint());
    }
    settings.endGroup();
    readWalk(settings, widget);
    settings.endGroup();
}

} // namespace zv::WidgetStateStoring
