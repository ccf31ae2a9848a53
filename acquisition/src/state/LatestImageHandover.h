#pragma once

// The newest live image from the thread that makes the images to the thread of its handler, with
// at most one hand-over waiting: a handler slower than the camera sees fewer images, the newest
// each time, and never works off an ever longer queue of older ones (each holding its pixels).
//
// Threads: lives on the handler's thread, which the handler runs on; offer may be called from any
// thread, also while the hand-over is being destroyed there: once the destructor has begun, no
// handler runs and offered images are dropped.

#include <planedata/PlaneData.h>

#include <functional>
#include <memory>

class QObject;

namespace zv::acquisition {

class LatestImageHandover
{
public:
    using Handler = std::function<void(const PlaneData<unsigned char>&)>;

    /// handler runs on the thread receiver lives in, from its event loop; receiver outlives this.
    LatestImageHandover(QObject& receiver, Handler handler);
    ~LatestImageHandover();
    LatestImageHandover(const LatestImageHandover&) = delete;
    LatestImageHandover& operator=(const LatestImageHandover&) = delete;

    /// Any thread: image replaces the one still waiting, if any; else a hand-over is posted.
    void offer(const PlaneData<unsigned char>& image) const { offer(m_link, image); }
    /// What offers to this hand-over from another thread and may outlive it (a connection's
    /// function): it holds the shared part only.
    std::function<void(const PlaneData<unsigned char>&)> offering() const;

private:
    struct Link;
    static void offer(const std::shared_ptr<Link>& link, const PlaneData<unsigned char>& image);

    std::shared_ptr<Link> m_link;
};

} // namespace zv::acquisition
