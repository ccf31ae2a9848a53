#pragma once

// The end of an activity's finishing: the microscope's check of readiness that follows what the
// activity asked before it began to finish (its own stop among it), never one that an earlier
// activity's stop left on its way. The microscope takes requests on its device thread in the order
// they were made, and its signals reach this thread in the order it emitted them: a marker sent
// behind the activity's requests finds the microscope either still checking its readiness or still
// in an operation (then the next checkReadyExited to arrive is the one), or past that check: idle,
// or lost and reconnecting (then it is over at once).
//
// Threads: lives on the thread of the activity's state machine. The marker runs on the device
// thread and answers through a link that the destructor cuts, so that no answer is posted to a
// destroyed watcher.

#include <QObject>

#include <cstdint>
#include <memory>

namespace zv::devices {
class Morvane;
}

namespace zv::acquisition {

class CheckReadyAfterStop : public QObject
{
    Q_OBJECT
public:
    CheckReadyAfterStop(zv::devices::Morvane& device, QObject* parent);
    ~CheckReadyAfterStop() override;
    CheckReadyAfterStop(const CheckReadyAfterStop&) = delete;
    CheckReadyAfterStop& operator=(const CheckReadyAfterStop&) = delete;

    /// Sends the marker behind every request made so far on this thread; passed follows once the
    /// microscope's check of readiness after them is over. Replaces an earlier arm.
    void arm();
    /// Forgets the marker's answer and the exit awaited: passed does not follow.
    void disarm();

signals:
    void passed();

private:
    struct Link;

    void answered(std::uint64_t round, bool over);

    zv::devices::Morvane& m_device;
    std::shared_ptr<Link> m_link;
    /// Counts the arms and disarms: an answer to an older round is dropped.
    std::uint64_t m_round = 0;
    /// The marker found the check to come: the next exit of the check is the one.
    bool m_awaitingExit = false;
};

} // namespace zv::acquisition
