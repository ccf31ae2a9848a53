/*
 * Exercises a lock made of a file that holds the time it was taken: acquire() creates the file and
 * returns a guard, and the guard removes it again when destroyed. The tests decide from the file's
 * content whether a lock is live or stale, then race threads and processes for one file, then make
 * removal fail in several ways. Most of them use an in-memory file system whose operations can be
 * replaced by hooks, and a delay provider that records the waits; the races use the real disk. The
 * retry helper behind removal is tested at the end.
 */
#include "HookedFileSystem.h"

#include <zvtools/FileLock.h>
#include <zvtools/Retry.h>

#include <foundation/DateTime.h>
#include <foundation/OsFileSystem.h>

#include <testsupport/LogCapture.h>
#include <testsupport/MemoryFileSystem.h>
#include <testsupport/PeerProcess.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/TemporaryDir.h>

#include <boost/date_time/local_time/local_time.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace zv {
namespace {

using boost::posix_time::hours;
using boost::posix_time::minutes;
using Delays = std::vector<test::RecordingDelayProvider::Duration>;
using DateTime = boost::local_time::local_date_time;

// The waits removal asks for, in this order, one after each failed attempt. Their number is also
// the number of attempts.
const Delays REMOVAL_DELAYS = {Delays::value_type(100), Delays::value_type(500), Delays::value_type(1000),
                               Delays::value_type(10000), Delays::value_type(30000)};

// The order of the members matters: the lock is built from the file system, the delays and the
// path, so it is declared after them. The folder is created up front because acquire() does not
// create it.
class FileLockTest : public ::testing::Test
{
protected:
    FileLockTest() { fs.createDirectories(Path("/shared/KelvoUpdater")); }

    test::HookedFileSystem fs;
    test::RecordingDelayProvider delays;
    const Path lockFile{"/shared/KelvoUpdater/lock"};
    FileLock lock{fs, delays, lockFile};
};

// Gives the same text that a lock writes, so a test can both plant a lock of a chosen age and
// compare the content of a fresh one.
std::string stamp(const DateTime& time)
{
    return dateTimeToIsoString(time);
}

// One row of the table: what the lock file holds, relative to the current time, and what the three
// questions must answer.
struct LockState
{
    std::string name;
    std::function<std::optional<std::string>(const DateTime& now)> content; // nullopt: no lock file
    bool acquires;
    bool active;
    bool stale;
};

// A stamp exactly 60 minutes old still counts as active, one of 61 minutes is stale. A stamp 30
// minutes ahead is accepted as a live lock, as clocks may differ, but one a whole day ahead is
// not. Text that is no time at all is stale, and without a file there is neither an active nor a
// stale lock.
TEST_F(FileLockTest, LockStatesDecideAcquireActiveAndStale)
{
    const std::vector<LockState> states = {
        {"none", [](const DateTime&) { return std::nullopt; }, true, false, false},
        {"59 min old", [](const DateTime& now) { return stamp(now - minutes(59)); }, false, true, false},
        {"61 min old", [](const DateTime& now) { return stamp(now - minutes(61)); }, true, false, true},
        {"exactly 60 min old", [](const DateTime& now) { return stamp(now - hours(1)); }, false, true, false},
        {"empty", [](const DateTime&) { return std::string(); }, true, false, true},
        {"unparseable", [](const DateTime&) { return std::string("held by pid 4711"); }, true, false, true},
        {"one day ahead", [](const DateTime& now) { return stamp(now + hours(24)); }, true, false, true},
        {"30 min ahead", [](const DateTime& now) { return stamp(now + minutes(30)); }, false, true, false},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        // The lock reads the clock in whole seconds: repeat when a second boundary fell inside.
        for (int attempt = 0; attempt < 5; ++attempt) {
            (void)fs.MemoryFileSystem::remove(lockFile); // the previous state may have left none
            // Taken before the lock is asked anything, so that the planted age and the clock read
            // by the lock belong to the same second.
            const DateTime now = currentDateTime();
            const auto content = state.content(now);
            if (content) {
                ASSERT_TRUE(fs.writeAll(lockFile, QByteArray::fromStdString(*content)));
            }
            // Both questions come before acquire(), which replaces a stale file and so would
            // change the answers.
            const bool active = lock.isActive();
            const bool stale = lock.isStale();
            std::unique_ptr<FileLockGuard> guard;
            std::optional<std::string> error;
            try {
                guard = lock.acquire();
            } catch (const FileLockError& e) {
                error = e.what();
            }
            // Read while the guard still exists, since the file is gone once the guard is
            // released.
            const std::string after = fs.readAll(lockFile).toStdString();
            const bool sameSecond = currentDateTime() == now;
            // Released before the attempt may be abandoned, and before the check below that the
            // file has disappeared.
            guard.reset();
            if (!sameSecond)
                continue;
            EXPECT_EQ(active, state.active);
            EXPECT_EQ(stale, state.stale);
            EXPECT_EQ(!error.has_value(), state.acquires);
            if (state.acquires) {
                EXPECT_EQ(after, stamp(now)) << "a fresh lock holds the time it was taken";
                EXPECT_FALSE(fs.exists(lockFile)) << "the guard removes its file";
            } else {
                EXPECT_EQ(*error, "A lock is already active");
                EXPECT_EQ(after, *content) << "a held lock is left alone";
            }
            // One attempt within a single second is enough for this state.
            break;
        }
    }
    // No state made the lock wait: a held lock is refused at once, and a removal that works needs
    // no retry.
    EXPECT_TRUE(delays.delays().empty());
}

// The refusal is both logged as an error and thrown, so it leaves a trace even where the caller
// swallows the exception.
TEST_F(FileLockTest, HeldLockIsLoggedAndThrown)
{
    ASSERT_TRUE(fs.writeAll(lockFile, QByteArray::fromStdString(stamp(currentDateTime()))));
    test::LogCapture log;
    EXPECT_THROW(lock.acquire(), FileLockError);
    EXPECT_TRUE(log.contains("FileLock:", spdlog::level::err));
    EXPECT_TRUE(log.contains("A lock is already active", spdlog::level::err));
}

TEST_F(FileLockTest, UnreadableContentCountsAsSomeoneElsesLiveLock)
{
    // Another user's lock we may not read: it is not ours to break.
    ASSERT_TRUE(fs.writeAll(lockFile, "2020-01-01T00:00:00Z"));
    // The file holds a stamp from 2020, which would be stale if it could be read. A read that
    // yields nothing from a file with content must not be mistaken for the truly empty file of the
    // table above, which may be taken over.
    fs.onReadAll = [](const Path&) { return QByteArray(); };
    EXPECT_TRUE(lock.isActive());
    EXPECT_FALSE(lock.isStale());
    EXPECT_THROW(lock.acquire(), FileLockError);
    // Asks the in-memory base class directly, past any hook, whether the file is still there.
    EXPECT_TRUE(fs.MemoryFileSystem::exists(lockFile));
}

// A failure to create the file has its own message, distinct from "A lock is already active", and
// the missing folder is not created on the way.
TEST_F(FileLockTest, MissingFolderGivesCouldNotWriteLockToDisk)
{
    FileLock elsewhere(fs, delays, Path("/nowhere/lock"));
    test::LogCapture log;
    try {
        elsewhere.acquire();
        ADD_FAILURE() << "acquired without a folder";
    } catch (const FileLockError& e) {
        EXPECT_STREQ(e.what(), "Could not write lock to disk");
    }
    EXPECT_TRUE(log.contains("Could not write lock to disk", spdlog::level::err));
    EXPECT_FALSE(fs.exists(Path("/nowhere")));
}

TEST_F(FileLockTest, AnotherProcessTakingTheLockBetweenCheckAndCreateWins)
{
    const std::string theirs = stamp(currentDateTime());
    // The hook plays the other process: its file appears after the lock has found the place free
    // and just before its own creation. Creating exclusively then fails, whereas a plain write
    // would replace the other's stamp. The qualified calls go past the hook, which would otherwise
    // call itself.
    fs.onCreateExclusive = [&](const Path& p, const QByteArray& data) {
        EXPECT_TRUE(fs.MemoryFileSystem::createExclusive(p, QByteArray::fromStdString(theirs)));
        return fs.MemoryFileSystem::createExclusive(p, data);
    };
    try {
        lock.acquire();
        ADD_FAILURE() << "both acquired the lock";
    } catch (const FileLockError& e) {
        EXPECT_STREQ(e.what(), "A lock is already active");
    }
    // The loser has neither overwritten nor removed the winner's file.
    EXPECT_EQ(fs.readAll(lockFile).toStdString(), theirs);
}

TEST(FileLockOnDiskTest, OfManyThreadsTakingAFreeLockExactlyOneWins)
{
    test::TemporaryDir dir;
    test::RecordingDelayProvider delays;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const Path lockFile(dir / ("lock" + std::to_string(round)));
        constexpr int racers = 8;
        // Sized in advance, so each thread stores its guard in a slot of its own without locking.
        // A slot that stays null marks a loser.
        std::vector<std::unique_ptr<FileLockGuard>> guards(racers);
        std::vector<std::thread> threads;
        for (int i = 0; i < racers; ++i)
            threads.emplace_back([&, i] {
                try {
                    // The FileLock is a temporary that ends with this statement while its guard
                    // lives on, so the guard has to work without it.
                    guards[i] = FileLock(IFileSystem::os(), delays, lockFile).acquire();
                } catch (const FileLockError&) {
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(std::count_if(guards.begin(), guards.end(), [](const auto& g) { return g != nullptr; }), 1);
        // Destroying the guards removes the winner's file, which the next line confirms.
        guards.clear();
        EXPECT_FALSE(std::filesystem::exists(lockFile.asStd()));
    }
}

TEST(FileLockOnDiskTest, OfManyProcessesTakingAFreeLockExactlyOneWins)
{
    test::TemporaryDir dir;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const Path lockFile(dir / ("lock" + std::to_string(round)));
        // The pipe is the starting signal. Nothing is ever written to it; the children wait for
        // the end of the stream, which comes when no process holds the write end any more.
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<std::unique_ptr<test::PeerProcess>> children;
        for (int i = 0; i < 6; ++i) {
            children.push_back(std::make_unique<test::PeerProcess>([&] {
                // Each child has to close its inherited copy of the write end, or it would keep
                // the stream open itself and wait forever. The read below is repeated only when a
                // signal interrupted it.
                close(start[1]);
                char c;
                // Every child is released at once when the parent closes the pipe.
                while (read(start[0], &c, 1) < 0 && errno == EINTR) {
                }
                // release() gives up the guard without destroying it, so the winner's file
                // outlives the process. A winner reports exit code 0.
                test::RecordingDelayProvider delays;
                // Keep the file: the parent looks at it after everyone is done.
                return FileLock(IFileSystem::os(), delays, lockFile).acquire().release() ? 0 : 1;
            }));
            ASSERT_TRUE(children.back()->started()) << children.back()->output();
        }
        close(start[0]);
        // Closes the parent's write end, the one that holds the children back, and so starts the
        // race. This must come after the last child is created and before any of them is waited
        // for.
        close(start[1]);
        int winners = 0;
        for (const auto& child : children) {
            const test::ChildOutcome outcome = child->wait(std::chrono::seconds(60));
            ASSERT_TRUE(outcome.exited) << outcome.output;
            winners += outcome.exitCode == 0 ? 1 : 0;
        }
        EXPECT_EQ(winners, 1);
        // The file left behind has to hold a complete, readable time, so losing processes have not
        // damaged it.
        EXPECT_FALSE(dateTimeFromIsoString(test::readFile(lockFile.asStd())).is_special());
    }
}

// Only a RuntimeError is worth another try. Each of the five attempts is followed by its wait, the
// last one included, and then a RuntimeError with a fixed message replaces the one from the file
// system.
TEST_F(FileLockTest, RemovalRetriesRuntimeErrorsWithTheFiveDelaysThenGivesUp)
{
    ASSERT_TRUE(fs.writeAll(lockFile, "x"));
    int attempts = 0;
    // Removal first asks whether the file exists, so a failure here stops each attempt before
    // anything is deleted.
    fs.onExists = [&](const Path&) -> bool {
        ++attempts;
        throw RuntimeError("share unreachable");
    };
    test::LogCapture log;
    try {
        lock.remove();
        ADD_FAILURE() << "removal reported success";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Could not remove lock file");
    }
    EXPECT_EQ(attempts, 5);
    EXPECT_EQ(delays.delays(), REMOVAL_DELAYS);
    EXPECT_TRUE(log.contains("Could not remove lock file", spdlog::level::err));
}

TEST_F(FileLockTest, RemovalSucceedsOnceTheFileSystemRecovers)
{
    ASSERT_TRUE(fs.writeAll(lockFile, "x"));
    int failures = 2;
    fs.onExists = [&](const Path& p) {
        // With failures starting at 2, the first two calls throw and the third goes through, so
        // just the first two waits, 100 and 500, are recorded.
        if (failures-- > 0)
            throw RuntimeError("share unreachable");
        return fs.MemoryFileSystem::exists(p);
    };
    lock.remove();
    EXPECT_EQ(delays.delays(), (Delays{Delays::value_type(100), Delays::value_type(500)}));
    EXPECT_FALSE(fs.MemoryFileSystem::exists(lockFile));
}

TEST_F(FileLockTest, RemovalOfAMissingFileDoesNothingAndNeverWaits)
{
    lock.remove();
    EXPECT_TRUE(delays.delays().empty());
}

TEST_F(FileLockTest, RemovalFailuresOtherThanRuntimeErrorLeaveAtOnce)
{
    ASSERT_TRUE(fs.writeAll(lockFile, "x"));
    // A refused removal becomes a FileLockError, which is not retried.
    fs.onRemove = [](const Path&) { return false; };
    EXPECT_THROW(lock.remove(), FileLockError);
    // Without the hook the call reaches the in-memory file system again, where the denied folder
    // now raises the filesystem_error; it passes through unchanged.
    fs.onRemove = nullptr;
    fs.denyAccess(Path("/shared"));
    EXPECT_THROW(lock.remove(), std::filesystem::filesystem_error);
    EXPECT_TRUE(delays.delays().empty());
}

// The guard removes the file in its destructor, where an escaping exception would end the program.
// Whatever goes wrong, it is logged with the path of the file and goes no further.
TEST(FileLockGuardTest, NeverThrowsAndLogsAFailedRemoval)
{
    struct Failure
    {
        std::string name;
        std::function<void(test::HookedFileSystem&)> arrange;
        // Five waits when the failure is a RuntimeError and so is retried, none for the other
        // kinds.
        std::size_t delayCount;
    };
    const std::vector<Failure> failures = {
        {"retries used up",
         [](test::HookedFileSystem& fs) {
             fs.onExists = [](const Path&) -> bool { throw RuntimeError("share unreachable"); };
         },
         5},
        {"remove refused", [](test::HookedFileSystem& fs) { fs.onRemove = [](const Path&) { return false; }; }, 0},
        {"access denied", [](test::HookedFileSystem& fs) { fs.denyAccess(Path("/shared")); }, 0},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        test::HookedFileSystem fs;
        fs.createDirectories(Path("/shared"));
        test::RecordingDelayProvider delays;
        auto guard = FileLock(fs, delays, Path("/shared/lock")).acquire();
        // The file system is broken only after the lock has been acquired, as acquiring needs it
        // in working order.
        failure.arrange(fs);
        test::LogCapture log;
        EXPECT_NO_THROW(guard.reset());
        EXPECT_TRUE(log.contains("Could not remove lock file /shared/lock", spdlog::level::err));
        EXPECT_EQ(delays.delays().size(), failure.delayCount);
    }
}

// Runs 1 and 2 fail and are followed by the waits 1 and 2. Run 3 succeeds, so the third wait is
// never used.
TEST(RetryTest, ReturnsAfterTheFirstAttemptThatSucceeds)
{
    test::RecordingDelayProvider delays;
    int runs = 0;
    retry(
        [&] {
            if (++runs < 3)
                throw RuntimeError("not yet");
        },
        delays, {Delays::value_type(1), Delays::value_type(2), Delays::value_type(3)}, "gave up");
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(delays.delays(), (Delays{Delays::value_type(1), Delays::value_type(2)}));
}

// An exception that is not a RuntimeError reaches the caller as it is, after a single run and in
// place of the "gave up" message.
TEST(RetryTest, OtherExceptionsLeaveAtOnceWithoutWaiting)
{
    test::RecordingDelayProvider delays;
    int runs = 0;
    EXPECT_THROW(retry(
                     [&] {
                         ++runs;
                         throw FileLockError("Could not remove lock file");
                     },
                     delays, REMOVAL_DELAYS, "gave up"),
                 FileLockError);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(delays.delays().empty());
}

// The list of delays sets the number of attempts, so an empty list means the action is never run.
// That still counts as a failure, logged and thrown like any other.
TEST(RetryTest, NoDelaysMeansNoAttemptAndAnImmediateFailure)
{
    test::RecordingDelayProvider delays;
    test::LogCapture log;
    bool ran = false;
    try {
        retry([&] { ran = true; }, delays, {}, "gave up");
        ADD_FAILURE() << "no failure";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "gave up");
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(log.contains("Retry:", spdlog::level::err));
    EXPECT_TRUE(log.contains("gave up", spdlog::level::err));
}

} // namespace
} // namespace zv
