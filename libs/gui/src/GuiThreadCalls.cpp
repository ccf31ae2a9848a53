#include "gui/GuiThreadCalls.h"

#include <QCoreApplication>

namespace zv::gui {

namespace {

GuiThreadCalls*& relay()
{
    static GuiThreadCalls* calls = nullptr;
    return calls;
}

} // namespace

GuiThreadCalls::GuiThreadCalls(QObject* parent) : QObject(parent) {}

void GuiThreadCalls::createForApplication()
{
    // Made with the application object, on its thread, before any worker can ask; it goes with it.
    relay() = new GuiThreadCalls(QCoreApplication::instance());
    QObject::connect(relay(), &QObject::destroyed, [] { relay() = nullptr; });
}

GuiThreadCalls* GuiThreadCalls::instance()
{
    return relay();
}

} // namespace zv::gui

namespace {

void createGuiThreadCalls()
{
    zv::gui::GuiThreadCalls::createForApplication();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(createGuiThreadCalls)
