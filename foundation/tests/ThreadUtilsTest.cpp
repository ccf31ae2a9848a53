#include <foundation/ThreadUtils.h>

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <chrono>
#include <stdexcept>

namespace {

TEST(ThreadUtilsTest, PreciseSleepWaitsAtLeastTheGivenTime)
{
    for (const double milliseconds : {0.05, 0.5, 2.0}) {
        SCOPED_TRACE(milliseconds);
        const auto start = std::chrono::steady_clock::now();
        zv::preciseSleep(milliseconds);
        const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited.count(), milliseconds);
    }
}

TEST(ThreadUtilsTest, PreciseSleepOfNothingReturns)
{
    zv::preciseSleep(0.0);
    zv::preciseSleep(-5.0);
}

TEST(ThreadUtilsTest, SafeMoveToThreadRefusesAnObjectWithAParent)
{
    QObject parent;
    auto* child = new QObject(&parent);
    QThread target;
    try {
        zv::safeMoveToThread(child, &target);
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "A QObject with a parent cannot be moved to another thread");
    }
    EXPECT_EQ(child->thread(), QThread::currentThread());
}

TEST(ThreadUtilsTest, SafeMoveToThreadMovesAParentlessObject)
{
    QObject object;
    QThread target;
    zv::safeMoveToThread(&object, &target);
    EXPECT_EQ(object.thread(), &target);
}

} // namespace
