// Checked by the layering tests as if it were a source of the tools library, which is no UI row:
// the include check must refuse the widget header and the web view's, and take the core one.
#include <QObject>
#include <QWidget>
#include <QtWebEngineCore/QWebEnginePage>
