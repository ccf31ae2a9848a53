#pragma once

// The hand-off of calls to the GUI thread (foundation's posted calls, on the application's thread).

#include <foundation/PostedCalls.h>

namespace zv::gui {

class GuiThreadCalls : public PostedCalls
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
