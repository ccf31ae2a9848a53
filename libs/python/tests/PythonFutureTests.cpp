#include "zvpython/Python.h"
#include "zvpython/PythonFuture.h"

#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <pybind11/embed.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;
using State = zv::PythonFuture::State;
using namespace std::chrono_literals;

TEST(PythonFuture, EndedFutureReturnsAtOnceWithoutAnEvaluator)
{
    const std::vector<std::function<void(zv::PythonFuture&)>> endings{
        [](zv::PythonFuture& f) { f.setReady(); },
        [](zv::PythonFuture& f) { f.setAborted(); },
    };
    for (const auto& end : endings) {
        zv::PythonFuture future("f");
        end(future);
        EXPECT_TRUE(future.wait(std::chrono::duration<double>(0.5)));
    }
    zv::PythonFuture open("g");
    try {
        open.wait(std::chrono::duration<double>(0.5));
        FAIL() << "waited without an evaluator";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "evaluator not created yet");
    }
}

TEST(PythonFuture, ReprFollowsTheState)
{
    zv::PythonFuture future("x");
    EXPECT_EQ(future.status(), State::IN_PROGRESS);
    EXPECT_EQ(future.repr(), "<x: in progress...>");
    future.setAborted();
    EXPECT_EQ(future.repr(), "<x: aborted>");
    future.setReady();
    EXPECT_EQ(future.repr(), "<x: ready>");
    EXPECT_EQ(future.status(), State::READY);
}

TEST(PythonFuture, CancelCallsTheFunctionOncePerCall)
{
    zv::PythonFuture future("x");
    EXPECT_FALSE(future.isCancellable());
    EXPECT_THROW(future.cancel(), std::bad_function_call);
    int calls = 0;
    future.setCancellable([&calls] { ++calls; });
    EXPECT_TRUE(future.isCancellable());
    future.cancel();
    EXPECT_EQ(calls, 1);
    future.cancel();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(future.status(), State::IN_PROGRESS);
}

TEST(PythonFuture, WaitEndsOnReadyFromAWorkerNotOnAValueAndTimesOut)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::python::initialiseFromCpp();
    {
        zv::PythonFuture future("x");
        zv::test::LogCapture log;
        // A value alone does not end the work: the wait runs out.
        future.setValue(py::int_(3));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(future.wait(std::chrono::duration<double>(0.5)));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
        EXPECT_EQ(log.matching("x timed out").size(), 1u);
        EXPECT_TRUE(log.contains("x timed out", spdlog::level::warn));
        EXPECT_EQ(future.value().cast<int>(), 3);

        auto release = zv::python::releaseGil();
        std::thread worker([&future] { future.setReady(); });
        // The whole minute of a zero time-out would fail the test long before it ran out.
        EXPECT_TRUE(future.wait(std::chrono::duration<double>(0)));
        worker.join();
        EXPECT_EQ(future.status(), State::READY);
    }
    zv::python::shutdown();
}

TEST(PythonFuture, TheApplicationToldToQuitDuringAWaitDoesNotEndIt)
{
    // In a process of its own: a quit asked for stays with the application's thread.
    if (!zv::test::inFreshProcess())
        return;
    zv::python::initialiseFromCpp();
    {
        zv::PythonFuture future("x");
        zv::test::LogCapture log;
        // Inside the wait the application is told to quit, which ends every loop of this thread;
        // the work ends in a later turn of the events, which only a wait still going sees.
        QTimer::singleShot(0, [&future] {
            QCoreApplication::exit(0);
            QTimer::singleShot(0, [&future] { future.setReady(); });
        });
        EXPECT_TRUE(future.wait(std::chrono::duration<double>(60)));
        EXPECT_EQ(future.status(), State::READY);
        EXPECT_FALSE(log.contains("x timed out"));
    }
    zv::python::shutdown();
}

TEST(PythonFuture, AFutureAbortedForAReasonHoldsTheReasonAsItsValue)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::python::initialiseFromCpp();
    {
        zv::PythonFuture future("x");
        future.setAborted("The acquisition was aborted");
        EXPECT_EQ(future.status(), State::ABORTED);
        EXPECT_EQ(future.repr(), "<x: aborted>");
        ASSERT_TRUE(py::isinstance<py::str>(future.value()));
        EXPECT_EQ(future.value().cast<std::string>(), "The acquisition was aborted");
        EXPECT_TRUE(future.wait(std::chrono::duration<double>(0.5)));
    }
    zv::python::shutdown();
}

TEST(PythonFuture, FuturesEndedAndDroppedByAWorkerWhileTheCreatorWaitsLeaveItsEventsSound)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::python::initialiseFromCpp();
    {
        // Futures made on the waiting thread, as a script's are, each ended and let go on the
        // worker that completes them while that thread serves its events in another's wait.
        constexpr int COUNT = 3000;
        std::vector<std::unique_ptr<zv::PythonFuture>> made;
        for (int i = 0; i < COUNT; ++i)
            made.push_back(std::make_unique<zv::PythonFuture>("f"));
        zv::PythonFuture waited("w");
        auto release = zv::python::releaseGil();
        std::thread worker([&] {
            for (std::size_t i = 0; i < made.size(); ++i) {
                py::gil_scoped_acquire lock;
                if (i % 2)
                    made[i]->setAborted();
                else
                    made[i]->setReady();
                made[i].reset();
            }
            waited.setReady();
        });
        EXPECT_TRUE(waited.wait(std::chrono::duration<double>(120)));
        worker.join();
    }
    zv::python::shutdown();
}
