#include "SarnikuiTestSupport.h"

#include <gui/Stylesheets.h>

#include <QTest>

namespace zv::sarnikui::test {

void useApplicationLook()
{
    static const bool loaded = zv::gui::loadStylesheets();
    ASSERT_TRUE(loaded);
}

bool showAndExpose(QWidget& widget)
{
    widget.show();
    return QTest::qWaitForWindowExposed(&widget);
}

} // namespace zv::sarnikui::test
