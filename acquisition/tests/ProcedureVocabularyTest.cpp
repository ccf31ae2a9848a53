/*
 * Checks the value types a procedure is written in: the texts of its events, errors and statuses,
 * and the copying of its actions. Actions nest by owning the action they wrap, so cloning the
 * outer one has to copy the whole chain. One test proves this by destroying the source and then
 * running the clone on an interpreter taken from TableKind, whose state it sets by hand. The
 * others cover captured state, copied fields and the refusal of a null wrapped action.
 */
#include "TableKind.h"

#include <acquisition/procedures/AcquisitionAction.h>
#include <acquisition/procedures/AcquisitionEvent.h>
#include <acquisition/procedures/ProcedureStatus.h>

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition::procedure {
namespace {

TEST(ProcedureVocabularyTest, TextsOfEventsErrorsAndStatuses)
{
    // The last two rows lie just outside the named values, 12 above and -1 below, and must give an
    // empty text. An event added at 12 therefore breaks this table until it has its own row.
    const std::vector<std::pair<int, std::string>> events = {{0, "STARTING"},
                                                             {1, "STOPPING"},
                                                             {2, "CALIBRATION_DONE"},
                                                             {3, "DAC_TUNING_DONE"},
                                                             {4, "AUTOFOCUS_DONE"},
                                                             {5, "LOCATION_SHOT_DONE"},
                                                             {6, "IN_POSITION"},
                                                             {7, "WHITELIGHT_DONE"},
                                                             {8, "RECALIBRATION_REQUIRED"},
                                                             {9, "ERROR_CAUGHT"},
                                                             {10, "WAKE_UP"},
                                                             {11, "Eternity"},
                                                             {12, ""},
                                                             {-1, ""}};
    for (const auto& [value, text] : events) {
        SCOPED_TRACE(value);
        EXPECT_EQ(toString(static_cast<AcquisitionEvent>(value)), text);
    }
    const std::vector<std::pair<int, std::string>> errors = {
        {0, "INVALID_CALIBRATION"}, {1, "INVALID_LOCATION"}, {2, "INVALID_AUTOFOCUS"}, {3, ""}, {-1, ""}};
    for (const auto& [value, text] : errors) {
        SCOPED_TRACE(value);
        EXPECT_EQ(toString(static_cast<AcquisitionError>(value)), text);
    }
    const std::vector<std::pair<int, std::string>> statuses = {{0, "IDLE"},     {1, "RUNNING"}, {2, "STOP_REQUESTED"},
                                                               {3, "FINISHED"}, {4, ""},        {-1, ""}};
    for (const auto& [value, text] : statuses) {
        SCOPED_TRACE(value);
        EXPECT_EQ(toString(static_cast<ProcedureStatus>(value)), text);
    }
}

TEST(ProcedureVocabularyTest, ACloneOfNestedActionsOwnsThreeNewObjectsThatOutliveTheSource)
{
    int seen = 0;
    // Three levels: condition, catch, wait. The lambda holds seen by reference, so the clone's
    // copy of the condition still counts in this local variable.
    auto source = std::make_unique<ConditionalAction>(
        new CatchActionThenDo(AcquisitionError::INVALID_LOCATION, new WaitForEventAction(AcquisitionEvent::WAKE_UP)),
        [&seen] { return ++seen > 0; });
    // These addresses serve only for the comparisons made while the source is still alive.
    const auto* sourceCatch = source->action.get();
    const auto* sourceWait = dynamic_cast<const CatchActionThenDo&>(*sourceCatch).action.get();

    std::unique_ptr<AcquisitionAction> clone = source->clone();
    const auto& conditional = dynamic_cast<const ConditionalAction&>(*clone);
    const auto& catchThenDo = dynamic_cast<const CatchActionThenDo&>(*conditional.action);
    const auto& wait = dynamic_cast<const WaitForEventAction&>(*catchThenDo.action);
    EXPECT_NE(clone.get(), source.get());
    EXPECT_NE(&catchThenDo, sourceCatch);
    EXPECT_NE(static_cast<const AcquisitionAction*>(&wait), sourceWait);
    // From here a nested object shared with the source would be a dangling one, so the run below
    // depends on the clone's own three.
    source.reset();

    // Run on an interpreter that has caught the error: the condition, the catch and the wait of
    // the clone all still work.
    test::TableKind kind({test::plain(test::Step::WAIT_FOREVER)}, {test::plain(test::Step::FINISHED)});
    ZVAcquisition_P& p = kind.interpreter();
    p.status_ = ProcedureStatus::RUNNING;
    // The entry is keyed by the same error the wrapper was built with. Running the clone must use
    // up both this entry and the flag before it starts the wait.
    p.catchPositions_[AcquisitionError::INVALID_LOCATION] = 0;
    p.errorCaught_ = true;
    clone->accept(p);
    // The condition is asked exactly once; it returns 1 > 0, which lets the wrapped action run.
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(p.waitingFor_, AcquisitionEvent::WAKE_UP);
    EXPECT_FALSE(p.errorCaught_);
    EXPECT_TRUE(p.catchPositions_.empty());
    EXPECT_EQ(catchThenDo.error, AcquisitionError::INVALID_LOCATION);
}

TEST(ProcedureVocabularyTest, ACopiedCodeActionHasItsOwnCapturedCounter)
{
    int calls = 0;
    const CodeExecutionAction original([counter = 0, &calls]() mutable { calls = ++counter; });
    // Copied before any call, so the counter inside starts at 0, while both lambdas write to the
    // same calls.
    const CodeExecutionAction copy(original);
    original.code();
    original.code();
    copy.code();
    // After two calls of the original, a counter shared with the copy would give 3 here.
    EXPECT_EQ(calls, 1) << "the copy counted from its own zero";
    original.code();
    EXPECT_EQ(calls, 3);
}

TEST(ProcedureVocabularyTest, AWrapperWithoutAnActionIsRefused)
{
    // The message is checked as well as the type, which tells the two wrappers apart.
    zv::test::expectLoggedThrow<LogicError>([] { CatchActionThenDo(AcquisitionError::INVALID_CALIBRATION, nullptr); },
                                            "CatchActionThenDo needs an action to wrap");
    zv::test::expectLoggedThrow<LogicError>([] { ConditionalAction(nullptr, [] { return true; }); },
                                            "ConditionalAction needs an action to wrap");
}

TEST(ProcedureVocabularyTest, FieldsAreCopiedByValue)
{
    const SendEventAfterDelayAction send(AcquisitionEvent::RECALIBRATION_REQUIRED, std::chrono::duration<double>(1.5));
    const auto clone = send.clone();
    // The clone is kept in a variable because this reference is used over several statements.
    // Further down the temporary clone lives just until its EXPECT_EQ ends, which is enough for
    // one comparison.
    const auto& copy = dynamic_cast<const SendEventAfterDelayAction&>(*clone);
    EXPECT_EQ(copy.event, AcquisitionEvent::RECALIBRATION_REQUIRED);
    EXPECT_EQ(copy.delay.count(), 1.5);
    const StartFluoAction fluo(FluoChannel::OFP);
    EXPECT_EQ(dynamic_cast<const StartFluoAction&>(*fluo.clone()).channel, FluoChannel::OFP);
    const TryAction tryAction(AcquisitionError::INVALID_AUTOFOCUS);
    EXPECT_EQ(dynamic_cast<const TryAction&>(*tryAction.clone()).error, AcquisitionError::INVALID_AUTOFOCUS);
}

} // namespace
} // namespace zv::acquisition::procedure
