#include "gui/GuiThreadCalls.h"

#include <QCoreApplication>
#include <QMetaObject>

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

void GuiThreadCalls::post(std::function<void()> call)
{
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    QMetaObject::invokeMethod(this, "runPosted", Qt::QueuedConnection);
}

void GuiThreadCalls::runPosted()
{
    std::function<void()> call;
    {
        std::lock_guard lock(m_mutex);
        if (m_calls.empty())
            return;
        call = std::move(m_calls.front());
        m_calls.pop_front();
    }
    call();
}

} // namespace zv::gui

namespace {

void createGuiThreadCalls()
{
    zv::gui::GuiThreadCalls::createForApplication();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(createGuiThreadCalls)
