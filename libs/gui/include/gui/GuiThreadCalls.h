#pragma once

// The object on the application's thread that calls for the GUI thread are handed to (callOn, or
// postTo for a call that answers nothing).

#include <QObject>

namespace zv::gui {

class GuiThreadCalls : public QObject
{
    Q_OBJECT

public:
    /// The one relay of the process, a child of the application object (created with it).
    static GuiThreadCalls* instance();

    /// Called once per application object (registered as a start-up function of the library).
    static void createForApplication();

private:
    explicit GuiThreadCalls(QObject* parent);
};

} // namespace zv::gui
