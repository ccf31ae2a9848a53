#pragma once

// Shared pieces of the processing tests: a listener that records what it receives, chains with
// a body given by the test, and the scheduler a test runs under.

#include <processing/backend/DataListener.h>
#include <processing/backend/NonThreadedScheduler.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>

#include <algochain/procchain/ProcChain.h>
#include <algochain/procchain/ProcChainCuda.h>
#include <framestore/FrameKinds.h>
#include <logging/Logger.h>
#include <properties/Quantity.h>

#include <boost/any.hpp>

#include <chrono>
#include <memory>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace zv::processing::test {

constexpr std::chrono::seconds WAIT_LIMIT{20};

/// Records every value it receives (empty values included) and lets a test wait for them.
class RecordingListener : public DataListener
{
public:
    RecordingListener() = default;
    ~RecordingListener() override { detach(); }

    void onNewData(const boost::any& data) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_values.push_back(data);
        }
        m_changed.notify_all();
    }

    std::vector<boost::any> values() const
    {
        std::lock_guard lock(m_mutex);
        return m_values;
    }

    /// The non-empty values received, as T.
    template <class T>
    std::vector<T> results() const
    {
        std::vector<T> found;
        for (const boost::any& value : values()) {
            if (!value.empty()) {
                found.push_back(boost::any_cast<T>(value));
            }
        }
        return found;
    }

    /// Waits until count non-empty values arrived; false on time-out.
    bool waitForResults(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, WAIT_LIMIT, [&] {
            size_t found = 0;
            for (const boost::any& value : m_values) {
                found += value.empty() ? 0 : 1;
            }
            return found >= count;
        });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<boost::any> m_values;
};

/// A CPU chain whose body the test gives.
template <class Out, class Param, class... In>
class FakeChain : public algochain::ProcChain<Out, Param, In...>
{
public:
    using Body = typename algochain::ProcChain<Out, Param, In...>::Body;
    explicit FakeChain(Body body) : m_fakeBody(std::move(body)) { this->init(this->configure()); }

protected:
    Body configure() override { return m_fakeBody; }

private:
    Body m_fakeBody;
};

/// A GPU chain whose body the test gives.
template <class Out, class Param, class... In>
class FakeCudaChain : public algochain::ProcChainCuda<Out, Param, In...>
{
public:
    using Body = typename algochain::ProcChainCuda<Out, Param, In...>::Body;
    explicit FakeCudaChain(Body body) : m_fakeBody(std::move(body)) { this->init(this->configure()); }

protected:
    Body cudaConfigure() override { return m_fakeBody; }

private:
    Body m_fakeBody;
};

/// Steps of the tests: ints in, one int out, an int parameter, a body from the test.
using IntListChain = algochain::ProcChain<int, int, std::vector<int>>;
using IntListBody = std::function<int(int, std::vector<int>)>;

inline std::shared_ptr<IntListChain> intListChain(IntListBody body)
{
    return std::make_shared<FakeChain<int, int, std::vector<int>>>(std::move(body));
}

/// The record of a small RI volume as reconstruction gives it.
inline annotations::Annotations baseRecord()
{
    return annotations::Annotations(std::chrono::duration<double>(1.5), annotations::Annotations().location(), 2, 3);
}

inline annotations::RIVol riRecord()
{
    return annotations::RIVol(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)), 96,
                              "water", RIType(1.333), RIType(1.33), RIType(1.36), false, false, 10, 50.0, baseRecord());
}

template <class Frame>
Frame frameOf(const typename Frame::Dimensions& dims, typename Frame::ElementType (*value)(int),
              const typename Frame::AnnotationsType& record)
{
    int count = 1;
    for (int extent : dims) {
        count *= extent;
    }
    auto elements = std::make_unique<typename Frame::ElementType[]>(count);
    for (int i = 0; i < count; ++i) {
        elements[i] = value(i);
    }
    return Frame(dims, std::move(elements), record);
}

inline void useScheduler(bool threaded)
{
    if (threaded) {
        Scheduler::configure_scheduler<ThreadPoolScheduler>();
    } else {
        Scheduler::configure_scheduler<NonThreadedScheduler>();
    }
}

inline void traceProcessing()
{
    logger::getLogger("Processing")->set_level(spdlog::level::trace);
}

} // namespace zv::processing::test
