#pragma once

// One page of the wizard in a bare QWizard, followed by a blank page so that Next runs the page's
// validatePage; shown at a fixed size, which enters the page as the wizard does.

#include <export_core/Exporter.h>

#include <testsupport/Screenshot.h>

#include <QWizard>
#include <QWizardPage>

namespace zv::export_core::gui::test {

template <typename Page>
struct PageHost
{
    explicit PageHost(Exporter& exporter) : page(new Page(&exporter, &wizard))
    {
        wizard.addPage(page);
        wizard.addPage(new QWizardPage(&wizard));
        wizard.resize(640, 560);
        wizard.show();
        exposed = zv::test::waitUntilExposed(wizard);
    }

    /// Next, as the user presses it: true when the wizard left the page.
    bool next()
    {
        const int before = wizard.currentId();
        wizard.next();
        return wizard.currentId() != before;
    }

    QWizard wizard;
    Page* page;
    bool exposed = false;
};

} // namespace zv::export_core::gui::test
