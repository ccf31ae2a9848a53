// One wait/resume step of a procedure: the interpreter is handed the event it waits for through
// onEvent, runs to the end of its pass and waits again; against a queued
// QMetaObject::invokeMethod to an object of the same thread, run by the event loop's posted-event
// delivery (the way a device answer reaches the runner). The ratio says what the interpreter adds
// to each answer the microscope sends.

#include "procedures/ZVAcquisition_P.h"

#include <acquisition/procedures/AcquisitionAction.h>
#include <acquisition/procedures/ZVAcquisition.h>

#include <definitions/acquisition/AutofocusState.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/fluo/FluoParameters.h>

#include <QCoreApplication>
#include <QObject>

#include "PeerRatio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace zv::acquisition::procedure;

/// A procedure that waits for WAKE_UP, then runs one step of code at the end of its pass.
class WaitingKind : public ZVAcquisition
{
public:
    WaitingKind()
        : ZVAcquisition(
            zv::acquisition::ParametrizedAreaList(zv::acquisition::ParametrizedArea(zv::FluoParametersList())),
            zv::AutofocusState::NO_AUTOFOCUS)
    {
        addAction(new WaitForEventAction(AcquisitionEvent::WAKE_UP));
        addAction(new CodeExecutionAction([this] { ++steps; }));
        addStopAction(new FinishedAction());
    }

    ZVAcquisition_P& interpreter() { return *impl_; }
    long steps = 0;
};

void BM_WaitResumeStep(benchmark::State& state)
{
    WaitingKind kind;
    kind.start();
    ZVAcquisition_P& p = kind.interpreter();
    for (auto _ : state)
        p.onEvent(AcquisitionEvent::WAKE_UP);
    if (kind.steps != static_cast<long>(state.iterations()))
        state.SkipWithError("a step did not run");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WaitResumeStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_QueuedInvokeMethod(benchmark::State& state)
{
    QObject receiver;
    long ran = 0;
    for (auto _ : state) {
        QMetaObject::invokeMethod(
            &receiver, [&ran] { ++ran; }, Qt::QueuedConnection);
        QCoreApplication::sendPostedEvents();
    }
    if (ran != static_cast<long>(state.iterations()))
        state.SkipWithError("a queued call did not run");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueuedInvokeMethod)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    zv::bench::PeerRatioReporter reporter("BM_WaitResumeStep", "BM_QueuedInvokeMethod", [](double own, double peer) {
        std::printf("wait/resume step / queued invokeMethod: %.3f\n", own / peer);
    });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    return 0;
}
