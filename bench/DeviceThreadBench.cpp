// Handing work over to the microscope's device thread: the time from posting a unit of work with
// runOnDeviceThread until it runs there, against a queued QMetaObject::invokeMethod to an object
// on the same thread (the hand-over it is built on, without the catcher and the error guard). The
// posting thread spins on an atomic counter, so each figure is one round of posting and running.

#include "impls/Morvane_P.h"

#include <definitions/sarnik/appsettings.h>
#include <foundation/ThreadUtils.h>

#include <QCoreApplication>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "PeerRatio.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

namespace {

/// One device-thread object whose thread runs, and an ordinary object on the same thread.
class DeviceThread
{
public:
    DeviceThread()
        : m_config((m_dir.path() + "/appConfig.xml").toStdString()),
          m_p(new zv::devices::Morvane_P(nullptr, m_config,
                                         [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); }))
    {
        zv::safeMoveToThread(m_p, m_p->thread);
        m_peer.moveToThread(m_p->thread);
    }

    ~DeviceThread()
    {
        QThread* caller = QThread::currentThread();
        std::promise<void> moved;
        QTimer::singleShot(0, m_p, [this, caller, &moved] {
            m_peer.moveToThread(caller);
            zv::safeMoveToThread(m_p, caller);
            moved.set_value();
        });
        moved.get_future().wait();
        m_p->shutdown(true);
        delete m_p;
    }

    zv::devices::Morvane_P& p() { return *m_p; }
    QObject& peer() { return m_peer; }

private:
    QTemporaryDir m_dir;
    zv::appConfig::AppConfig m_config;
    zv::devices::Morvane_P* m_p;
    QObject m_peer;
};

template <typename Post>
void handOver(benchmark::State& state, Post post)
{
    std::atomic<long> ran{0};
    long expected = 0;
    for (auto _ : state) {
        post([&ran] { ran.fetch_add(1, std::memory_order_release); });
        ++expected;
        while (ran.load(std::memory_order_acquire) != expected) {
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RunOnDeviceThread(benchmark::State& state)
{
    DeviceThread device;
    handOver(state, [&device](std::function<void()> work) { device.p().runOnDeviceThread(std::move(work)); });
}
BENCHMARK(BM_RunOnDeviceThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_QueuedInvokeMethod(benchmark::State& state)
{
    DeviceThread device;
    handOver(state, [&device](std::function<void()> work) {
        QMetaObject::invokeMethod(&device.peer(), std::move(work), Qt::QueuedConnection);
    });
}
BENCHMARK(BM_QueuedInvokeMethod)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    zv::bench::PeerRatioReporter reporter("BM_RunOnDeviceThread", "BM_QueuedInvokeMethod", [](double own, double peer) {
        std::printf("runOnDeviceThread / queued invokeMethod hand-over time: %.3f\n", own / peer);
    });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    return 0;
}
