#include "state/LatestImageHandover.h"

#include <foundation/ThreadUtils.h>

#include <mutex>
#include <optional>
#include <utility>

namespace zv::acquisition {

/// Shared by the hand-over and its offerings; receiver is null once the hand-over is being
/// destroyed. The handler is read on the receiver's thread only.
struct LatestImageHandover::Link
{
    std::mutex mutex;
    QObject* receiver = nullptr;
    std::optional<PlaneData<unsigned char>> waiting;
    Handler handler;
};

LatestImageHandover::LatestImageHandover(QObject& receiver, Handler handler) : m_link(std::make_shared<Link>())
{
    m_link->receiver = &receiver;
    m_link->handler = std::move(handler);
}

LatestImageHandover::~LatestImageHandover()
{
    const std::lock_guard lock(m_link->mutex);
    m_link->receiver = nullptr;
    m_link->waiting.reset();
    m_link->handler = nullptr;
}

std::function<void(const PlaneData<unsigned char>&)> LatestImageHandover::offering() const
{
    return [link = m_link](const PlaneData<unsigned char>& image) { offer(link, image); };
}

void LatestImageHandover::offer(const std::shared_ptr<Link>& link, const PlaneData<unsigned char>& image)
{
    const std::lock_guard lock(link->mutex);
    if (!link->receiver)
        return;
    const bool posted = link->waiting.has_value();
    link->waiting = image;
    if (posted)
        return;
    // Posted under the lock: the destructor, which runs before the receiver goes, cannot pass
    // between the check and the post; a call left when the receiver goes is dropped with it.
    zv::postTo(link->receiver, [link] {
        std::optional<PlaneData<unsigned char>> image;
        {
            const std::lock_guard lock(link->mutex);
            image.swap(link->waiting);
        }
        // On the receiver's thread, as the destructor: a hand-over destroyed since has no handler.
        // A copy runs, so that a handler that ends the hand-over does not destroy itself.
        const Handler handler = link->handler;
        if (image && handler)
            handler(*image);
    });
}

} // namespace zv::acquisition
