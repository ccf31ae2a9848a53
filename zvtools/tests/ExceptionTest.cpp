/*
 * Checks the exception classes that are built on QException: their text and cause survive copy,
 * move, clone and raise, and they keep their type when they cross from a worker thread. Most
 * checks are typed tests that run once for each listed subclass, because every subclass needs its
 * own raise() and clone(); one that is inherited would throw or copy as the parent class. The last
 * test covers logAndThrow, which sends one text to the log and another to the caller.
 */
#include <zvtools/Exception.h>

#include <testsupport/LogCapture.h>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace zv {
namespace {

// The smallest concrete class on top of Exception. raise() and clone() name the class itself,
// since both "throw *this" and the copy use the static type in which they are written.
struct PlainException : Exception
{
    PlainException() = default;
    explicit PlainException(const std::string& m) : Exception(m) {}
    void raise() const override { throw *this; }
    PlainException* clone() const override { return new PlainException(*this); }
};

TEST(Exception, DefaultConstructedGivesEmptyTextNotNull)
{
    PlainException e;
    ASSERT_NE(e.what(), nullptr);
    EXPECT_STREQ(e.what(), "");
}

// what() must stay a valid empty string after a move, for construction as well as assignment,
// because code that prints it does not expect null.
TEST(Exception, MoveLeavesSourceEmptyAndTargetWithText)
{
    PlainException source("moved text");
    PlainException target(std::move(source));
    EXPECT_STREQ(source.what(), ""); // NOLINT(bugprone-use-after-move)
    EXPECT_STREQ(target.what(), "moved text");

    PlainException assigned;
    assigned = std::move(target);
    EXPECT_STREQ(target.what(), ""); // NOLINT(bugprone-use-after-move)
    EXPECT_STREQ(assigned.what(), "moved text");
}

TEST(Exception, CopyKeepsBothTexts)
{
    RuntimeError a("first");
    RuntimeError b(a);
    EXPECT_STREQ(a.what(), "first");
    EXPECT_STREQ(b.what(), "first");
}

// The operator gives true for any exception, with or without text, and also through a reference to
// the base class.
TEST(Exception, NotOperatorIsAlwaysTrue)
{
    EXPECT_TRUE(!PlainException());
    EXPECT_TRUE(!RuntimeError("x"));
    const Exception& base = LogicError("y");
    EXPECT_TRUE(!base);
}

template <class E>
class ExceptionSubclass : public ::testing::Test
{
};
using Subclasses = ::testing::Types<LogicError, RuntimeError, OutOfRange, InvalidArgument, TaskCancelledException>;
// Adding a class to Subclasses is enough to run all the typed tests below on it; it needs
// constructors for a message alone and for a message with a cause.
TYPED_TEST_SUITE(ExceptionSubclass, Subclasses);

TYPED_TEST(ExceptionSubclass, RaiseIsCaughtAsSubclassAndEveryBase)
{
    const TypeParam original("raised text");
    // Raising goes through the base reference, so only the virtual call can bring back the real
    // type.
    const Exception& asBase = original;
    // One block for each level of the hierarchy, as a single throw ends in a single handler.
    // FAIL() is reached only if raise() returns.
    try {
        asBase.raise();
        FAIL();
    } catch (const TypeParam& e) {
        EXPECT_STREQ(e.what(), "raised text");
    }
    try {
        asBase.raise();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "raised text");
    }
    try {
        asBase.raise();
        FAIL();
    } catch (const QException& e) {
        EXPECT_STREQ(e.what(), "raised text");
    }
    try {
        asBase.raise();
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "raised text");
    }
}

TYPED_TEST(ExceptionSubclass, CloneIsIndependent)
{
    auto original = std::make_unique<TypeParam>("cloned text");
    std::unique_ptr<QException> clone(original->clone());
    // The original is destroyed first, so a clone that still pointed at its text would be caught
    // here. clone() hands out a raw pointer, which the unique_ptr takes over.
    original.reset();
    ASSERT_NE(dynamic_cast<TypeParam*>(clone.get()), nullptr);
    EXPECT_STREQ(clone->what(), "cloned text");
}

// The cause is the optional second argument. It never becomes part of what(), so code that passes
// exceptions on has to carry it along separately.
TYPED_TEST(ExceptionSubclass, CauseStaysApartFromTheMessageThroughCopiesClonesAndRaise)
{
    EXPECT_EQ(TypeParam("message alone").cause(), "");
    const TypeParam original("our message", "the underlying text");
    EXPECT_STREQ(original.what(), "our message");
    EXPECT_EQ(original.cause(), "the underlying text");
    const TypeParam copy(original);
    EXPECT_EQ(copy.cause(), "the underlying text");
    std::unique_ptr<QException> clone(original.clone());
    // A cast to a reference throws std::bad_cast if the clone has the wrong type, so no null check
    // is needed.
    EXPECT_EQ(dynamic_cast<TypeParam&>(*clone).cause(), "the underlying text");
    try {
        static_cast<const Exception&>(original).raise();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "our message");
        EXPECT_EQ(e.cause(), "the underlying text");
    }
    TypeParam source("moved", "moved cause");
    const TypeParam target(std::move(source));
    EXPECT_EQ(target.cause(), "moved cause");
}

TYPED_TEST(ExceptionSubclass, ComesBackFromConcurrentRunWithTypeAndMessage)
{
#if defined(__SANITIZE_THREAD__)
    // Qt's thread pool and futures synchronise through futexes inside uninstrumented Qt, which
    // the thread sanitizer cannot see: every hand-over is reported as a race within Qt.
    GTEST_SKIP() << "QtConcurrent hand-overs are invisible to the thread sanitizer";
#endif
    // Qt keeps an exception from a worker by calling clone() and throws it again with raise(), so
    // this relies on both overrides. The return type is written out because the lambda has no
    // return statement and would otherwise yield void.
    QFuture<int> future = QtConcurrent::run([]() -> int { throw TypeParam("from the worker"); });
    try {
        // Waiting already throws the stored exception; the call to result() covers the case that
        // it does not.
        future.waitForFinished();
        (void)future.result();
        ADD_FAILURE() << "no exception";
    } catch (const TypeParam& e) {
        EXPECT_STREQ(e.what(), "from the worker");
    }
}

TYPED_TEST(ExceptionSubclass, LogAndThrowLogsThenThrowsMessageAlone)
{
    for (auto level : {spdlog::level::trace, spdlog::level::info, spdlog::level::err, spdlog::level::off}) {
        SCOPED_TRACE(static_cast<int>(level));
        test::LogCapture capture;
        std::ostringstream logText;
        logText << "Source.cpp:42 went wrong";
        try {
            // The first text, with the place in the source, goes to the log. The exception carries
            // only the second, which is fit to be shown on its own.
            tools::logAndThrow<TypeParam>(logText.str(), "went wrong", level);
        } catch (const TypeParam& e) {
            EXPECT_STREQ(e.what(), "went wrong");
        }
        // The content of the log is checked for the error level: one line, at that level, with the
        // name of the logger in front.
        if (level == spdlog::level::err) {
            const auto lines = capture.matching("Source.cpp:42 went wrong");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, spdlog::level::err);
            EXPECT_NE(lines[0].text.find("[Tools"), std::string::npos);
        }
    }
}

} // namespace
} // namespace zv
