#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>
#include <properties/detail/PropertyText.h>

#include <testsupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace zv {
namespace {

using detail::PropertyText;

TEST(PropertyTextTest, PropertiesMadeApartShareTheirTextsAndCopiesKeepSharingThem)
{
    const SimpleProperty<bool> a(false, "has_quality_warning_for_sharing", "");
    const SimpleProperty<bool> b(true, "has_quality_warning_for_sharing", "");
    EXPECT_EQ(&a.name(), &b.name());
    EXPECT_EQ(&a.displayName(), &b.displayName());
    EXPECT_EQ(&a.type(), &b.type());
    EXPECT_EQ(a.displayName(), "Has Quality Warning For Sharing");

    const std::shared_ptr<Property> copy = a.clone();
    EXPECT_EQ(&copy->name(), &a.name());
    EXPECT_TRUE(*copy == a);
    EXPECT_FALSE(a == b);

    // A handle changed on a copy leaves the original's text as it was.
    copy->setDisplayName("Something else entirely for sharing");
    EXPECT_EQ(a.displayName(), "Has Quality Warning For Sharing");
    EXPECT_EQ(copy->displayName(), "Something else entirely for sharing");
    EXPECT_FALSE(*copy == a);
}

TEST(PropertyTextTest, ALongTextIsOwnedByItsHandleAndOutlivesTheOriginal)
{
    const std::string longName = "a" + std::string(PropertyText::MAX_SHARED_LENGTH, 'b');
    auto original = std::make_unique<NumericProperty<int>>(7, longName, "");
    EXPECT_NE(&original->name(), &NumericProperty<int>(7, longName, "").name());
    const std::shared_ptr<Property> copy = original->clone();
    EXPECT_NE(&copy->name(), &original->name());
    original.reset();
    EXPECT_EQ(copy->name(), longName);
    EXPECT_TRUE(*copy == NumericProperty<int>(7, longName, ""));
    EXPECT_FALSE(*copy == NumericProperty<int>(7, longName + "c", ""));
}

TEST(PropertyTextTest, HandlesCompareByTextWhateverHoldsIt)
{
    const std::string atLimit(PropertyText::MAX_SHARED_LENGTH, 'x');
    const std::string overLimit = atLimit + "x";
    struct Case
    {
        std::string a;
        std::string b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"name", "name", true},
        {"name", "Name", false},
        {"", "", true},
        {"", "a", false},
        {atLimit, atLimit, true},
        {overLimit, overLimit, true},
        {atLimit, overLimit, false},
        {overLimit + "y", overLimit + "z", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.substr(0, 8) + " / " + c.b.substr(0, 8) + " " + std::to_string(c.a.size()));
        PropertyText a(c.a);
        const PropertyText b(c.b);
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(a.isShared(), c.a.size() <= PropertyText::MAX_SHARED_LENGTH);
        const PropertyText copied(a);
        EXPECT_EQ(copied.str(), c.a);
        const bool wasShared = a.isShared();
        PropertyText moved(std::move(a));
        EXPECT_EQ(moved.str(), c.a);
        // A moved-from handle still reads: an owned text went with the move, a shared one stays.
        EXPECT_EQ(a.str(), wasShared ? c.a : ""); // NOLINT(bugprone-use-after-move)
        a = moved;
        EXPECT_EQ(a.str(), c.a);
        a = PropertyText(c.b);
        EXPECT_EQ(a.str(), c.b);
    }
}

TEST(PropertyTextTest, ThreadsMakingTheSameNamesAtOnceGetOneCopyOfEach)
{
    constexpr int THREADS = 8;
    constexpr int NAMES = 200;
    std::vector<std::vector<const std::string*>> seen(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &seen] {
            for (int round = 0; round < 20; ++round) {
                for (int i = 0; i < NAMES; ++i) {
                    const NumericProperty<int> property(i, "concurrent_name_" + std::to_string(i), "");
                    if (round == 0)
                        seen[static_cast<std::size_t>(t)].push_back(&property.name());
                    else
                        EXPECT_EQ(&property.name(), seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)]);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 1; t < THREADS; ++t)
        EXPECT_EQ(seen[static_cast<std::size_t>(t)], seen[0]);
}

// A child forked while another thread is making texts (a test's fresh process, a crash handler)
// makes texts of its own without waiting on a lock that thread held.
TEST(PropertyTextTest, AChildForkedWhileTextsAreMadeMakesItsOwn)
{
    std::atomic<bool> stop{false};
    std::thread maker([&stop] {
        for (std::size_t i = 0; !stop.load(); ++i)
            // More names than a thread remembers: each is looked up under its shard's lock.
            (void)PropertyText("made_while_forking_" + std::to_string(i % 5000));
    });
    int hung = 0;
    for (int fork = 0; fork < 100 && hung == 0; ++fork) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const PropertyText own("made_in_the_child_" + std::to_string(fork));
            ::_exit(own.isShared() ? 0 : 1);
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                ++hung;
                break;
            }
            std::this_thread::yield();
        }
        if (hung == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << fork;
        }
    }
    stop = true;
    maker.join();
    EXPECT_EQ(hung, 0);
}

// The first text of a process made on one thread while another forks: the child makes texts of
// its own. A program of its own, which makes no text before (see testhelper/FirstTextForkHelper),
// holds the making at the fork.
TEST(PropertyTextTest, AChildForkedWhileTheFirstTextIsMadeMakesItsOwn)
{
    const test::ChildOutcome helper = test::runProgram({ZV_FIRST_TEXT_FORK_HELPER}, {}, std::chrono::seconds(120));
    EXPECT_FALSE(helper.timedOut) << helper.output;
    EXPECT_TRUE(helper.exited) << helper.output;
    EXPECT_EQ(helper.exitCode, 0) << "2: the child waited for ever for the texts; " << helper.output;
}

// Outside input (a record read from a file, a request's body) may carry any names: past a bound
// of bytes the process stops sharing new texts, and each handle owns its own.
TEST(PropertyTextTest, TheSharedTextsStopGrowingAtTheirBound)
{
    EXPECT_EXIT(
        {
            const std::size_t length = 200;
            const std::size_t count = PropertyText::MAX_SHARED_BYTES / length + 10;
            const auto textOf = [length](std::size_t i) {
                std::string text = std::to_string(i);
                text.resize(length, '_');
                return text;
            };
            std::vector<PropertyText> kept;
            kept.reserve(count);
            std::size_t shared = 0;
            for (std::size_t i = 0; i < count; ++i) {
                kept.emplace_back(textOf(i));
                shared += kept.back().isShared() ? 1 : 0;
            }
            // Texts met before the bound stay shared; new ones past it are owned, and read back.
            const bool bounded = shared < count && shared > PropertyText::MAX_SHARED_BYTES / (length + 128)
                                 && PropertyText(textOf(0)).isShared() && !PropertyText(textOf(count)).isShared()
                                 && kept.back().str() == textOf(count - 1);
            std::exit(bounded ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace zv
