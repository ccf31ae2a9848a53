#pragma once

// One state of the acquisition machine as the page sees it: its entries and exits relayed as
// signals, and whether it is active at the moment of the question. The state belongs to the
// machine and outlives the wrapper, which never deletes it.
//
// Threads: the main thread, where the channel delivers the page's calls; the relays follow Qt's
// automatic connection rule.

#include <QObject>

class QAbstractState;

namespace zv::webpanel::widgets {

class QStateWrapper : public QObject
{
    Q_OBJECT

public:
    /// Relays the state's entered() and exited(), in that order.
    explicit QStateWrapper(const QAbstractState* state);
    ~QStateWrapper() override;

signals:
    void entered();
    void exited();

public slots:
    /// The state's active() now.
    bool isActive();

protected:
    const QAbstractState* m_state;
};

} // namespace zv::webpanel::widgets
