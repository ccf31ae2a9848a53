#pragma once

// Where the system bridge announces the page's progress in the tests: the two signals of the
// window that shows the page.

#include <QObject>

namespace zv::webpanel::test {

class PageWindow : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void ready();
    void homePageReady();
};

} // namespace zv::webpanel::test
