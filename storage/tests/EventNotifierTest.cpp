/*
 * Pins down which exception an EventNotifier gives back after errors were set on it directly or
 * posted to it as Qt events. Each parameterized case is data: a function that arms a new notifier,
 * and the outcome expected from the first rethrow. A helper turns whatever is thrown into a pair
 * of strings, so that outcomes can be compared with plain equality. The last test arms one
 * notifier again after its error was consumed.
 */
#include <storage/accessors/EventNotifier.h>

#include <zvtools/Events.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zv::storage::EventNotifier;

/// What a rethrow gives: nothing, or the caught type's name and text.
struct Thrown
{
    std::string kind; // "none", "RuntimeError", "LogicError", "std::runtime_error", "other"
    std::string text;
};

// Handlers are tried from top to bottom, so the two specific zv types must stand before
// zv::Exception, and std::exception must stay last. A result of "std::runtime_error" therefore
// also proves that the exception is no zv::Exception.
Thrown rethrow(EventNotifier& notifier)
{
    try {
        notifier.rethrowLastException();
    } catch (const zv::RuntimeError& e) {
        return {"RuntimeError", e.what()};
    } catch (const zv::LogicError& e) {
        return {"LogicError", e.what()};
    } catch (const zv::Exception& e) {
        return {"other", e.what()};
    } catch (const std::runtime_error& e) {
        return {"std::runtime_error", e.what()};
    } catch (const std::exception& e) {
        return {"other", e.what()};
    }
    return {"none", ""};
}

struct NotifierCase
{
    // Becomes part of the test's name, so it must be unique within the suite and made of letters
    // and digits.
    std::string title;
    std::function<void(EventNotifier&)> arm;
    Thrown first;
};

class NotifierTest : public ::testing::TestWithParam<NotifierCase>
{
};

// The notifier is built inside the test, so an error recorded by one case cannot reach the next.
TEST_P(NotifierTest, RethrowsOnceWhatWasRecordedLast)
{
    EventNotifier notifier;
    GetParam().arm(notifier);
    const Thrown first = rethrow(notifier);
    EXPECT_EQ(first.kind, GetParam().first.kind);
    EXPECT_EQ(first.text, GetParam().first.text);
    // Consumed: a second rethrow is quiet.
    EXPECT_EQ(rethrow(notifier).kind, "none");
}

void postEvent(EventNotifier& notifier, QEvent* event)
{
    // Qt takes ownership of a posted event, so it must come from new and must not be touched
    // afterwards. Sending the posted events at once delivers it without a running event loop.
    QCoreApplication::postEvent(&notifier, event);
    QCoreApplication::sendPostedEvents(&notifier);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotifierTest,
    ::testing::Values(
        NotifierCase{"Fresh", [](EventNotifier&) {}, {"none", ""}},
        NotifierCase{"RuntimeErrorKeepsItsType",
                     [](EventNotifier& n) { n.setError(zv::RuntimeError("disk gone")); },
                     {"RuntimeError", "disk gone"}},
        NotifierCase{"LogicErrorOfZvKeepsItsType",
                     [](EventNotifier& n) { n.setError(zv::LogicError("misuse")); },
                     {"LogicError", "misuse"}},
        NotifierCase{"StandardLogicErrorComesBackAsRuntimeError",
                     [](EventNotifier& n) { n.setError(std::logic_error("bad order")); },
                     {"std::runtime_error", "bad order"}},
        NotifierCase{
            "EmptyTextIsConsumedQuietly", [](EventNotifier& n) { n.setError(std::runtime_error("")); }, {"none", ""}},
        NotifierCase{"LastOfTwoErrorsWins",
                     [](EventNotifier& n) {
                         // The two errors differ in type as well as text, so a stale type left
                         // over from the first would show.
                         n.setError(zv::RuntimeError("first"));
                         n.setError(std::logic_error("second"));
                     },
                     {"std::runtime_error", "second"}},
        NotifierCase{"LastOfTwoErrorsWinsWithItsType",
                     [](EventNotifier& n) {
                         // The same pair of kinds in reverse: a standard error first must not
                         // reduce the later LogicError to a std::runtime_error.
                         n.setError(std::logic_error("first"));
                         n.setError(zv::LogicError("second"));
                     },
                     {"LogicError", "second"}},
        NotifierCase{"PostedExceptionEventIsRecorded",
                     [](EventNotifier& n) { postEvent(n, new zv::ExceptionEvent(zv::RuntimeError("posted"))); },
                     {"RuntimeError", "posted"}},
        NotifierCase{"OtherEventsAreIgnored",
                     [](EventNotifier& n) {
                         postEvent(n, new zv::DoneEvent(false));
                         postEvent(n, new QEvent(QEvent::User));
                     },
                     {"none", ""}},
        NotifierCase{"OtherEventsLeaveARecordedError",
                     [](EventNotifier& n) {
                         n.setError(zv::RuntimeError("kept"));
                         postEvent(n, new zv::DoneEvent(true));
                     },
                     {"RuntimeError", "kept"}}),
    [](const ::testing::TestParamInfo<NotifierCase>& info) { return info.param.title; });

// Consuming an error must not disable the notifier: "two" is recorded after "one" was rethrown and
// comes back in its turn, again just once.
TEST(EventNotifierTest, ANewErrorRearmsAConsumedNotifier)
{
    EventNotifier notifier;
    notifier.setError(zv::RuntimeError("one"));
    EXPECT_EQ(rethrow(notifier).text, "one");
    notifier.setError(zv::RuntimeError("two"));
    EXPECT_EQ(rethrow(notifier).text, "two");
    EXPECT_EQ(rethrow(notifier).kind, "none");
}

} // namespace
