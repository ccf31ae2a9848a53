#include "SarnikuiTestSupport.h"

#include <gui/Stylesheets.h>

#include <testsupport/Screenshot.h>

namespace zv::sarnikui::test {

void useApplicationLook()
{
    static const bool loaded = zv::gui::loadStylesheets();
    ASSERT_TRUE(loaded);
}

bool showAndExpose(QWidget& widget)
{
    widget.show();
    return zv::test::waitUntilExposed(widget);
}

} // namespace zv::sarnikui::test
