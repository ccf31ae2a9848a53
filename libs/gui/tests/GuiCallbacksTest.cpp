// The message-box prompts: the three forms asked from the GUI thread and from a worker, answered
// through the modal driver.

#include <gui/GuiCallbacks.h>
#include <gui/RunInGuiThread.h>

#include <testsupport/IsolatedSettings.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/Screenshot.h>
#include <testsupport/ServerThread.h>

#include <zvtools/CallbacksRegistry.h>

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using zv::Callbacks;
using namespace std::chrono_literals;

/// A thread with its own event loop that asks questions; the GUI thread answers them. Calls reach
/// it under a mutex (ThreadCalls), which the thread checker sees.
class Worker
{
public:
    Worker() : m_calls(m_thread.run([] { return new zv::test::ThreadCalls; })) {}
    ~Worker()
    {
        m_thread.run([calls = m_calls] { delete calls; });
    }

    template <class T>
    std::future<T> ask(std::function<T()> question)
    {
        auto task = std::make_shared<std::packaged_task<T()>>(std::move(question));
        std::future<T> answer = task->get_future();
        m_calls->post([task] { (*task)(); });
        return answer;
    }

    void post(std::function<void()> call) { m_calls->post(std::move(call)); }

private:
    zv::test::ServerThread m_thread;
    zv::test::ThreadCalls* m_calls;
};

const std::string TITLE = "Größe überschritten";
const std::string TEXT = "Le fichier « données » est trop grand";
const std::string DETAIL = "詳細: 12 GiB";

struct PromptCase
{
    const char* name;
    std::function<int(const Callbacks&)> ask;
    QString button; // empty: the box is rejected (Escape)
    std::optional<bool> tick;
    int expected;
    QStringList buttons;
    QString defaultButton;
    QString checkBox;
};

std::vector<PromptCase> promptCases()
{
    using Roles = std::map<Callbacks::ButtonRole, std::string>;
    const Roles threeRoles{{Callbacks::AcceptRole, "Übernehmen"},
                           {Callbacks::RejectRole, "Verwerfen"},
                           {Callbacks::DestructiveRole, "Löschen"}};
    return {
        {"standard: the clicked button",
         [](const Callbacks& c) {
             return c.requestChoice(Callbacks::Question, TITLE, TEXT, DETAIL, {Callbacks::Yes, Callbacks::No},
                                    Callbacks::Yes);
         },
         "No",
         std::nullopt,
         Callbacks::No,
         {"Yes", "No"},
         "Yes",
         ""},
        {"standard: a button listed twice shows once",
         [](const Callbacks& c) {
             return c.requestChoice(Callbacks::Warning, TITLE, TEXT, DETAIL,
                                    {Callbacks::Ok, Callbacks::Cancel, Callbacks::Ok}, Callbacks::Ok);
         },
         "Cancel",
         std::nullopt,
         Callbacks::Cancel,
         {"OK", "Cancel"},
         "OK",
         ""},
        {"standard: no buttons answers Ok",
         [](const Callbacks& c) {
             return c.requestChoice(Callbacks::Information, TITLE, TEXT, DETAIL, {}, Callbacks::NoButton);
         },
         "OK",
         std::nullopt,
         Callbacks::Ok,
         {"OK"},
         "",
         ""},
        {"roles: the clicked role, the default role's button is the default",
         [threeRoles](const Callbacks& c) {
             return c.requestChoice(Callbacks::Question, TITLE, TEXT, DETAIL, threeRoles, Callbacks::RejectRole);
         },
         "Löschen",
         std::nullopt,
         Callbacks::DestructiveRole,
         {"Übernehmen", "Verwerfen", "Löschen"},
         "Verwerfen",
         ""},
        {"roles: no default without an entry of the default role",
         [threeRoles](const Callbacks& c) {
             return c.requestChoice(Callbacks::Question, TITLE, TEXT, DETAIL, threeRoles, Callbacks::YesRole);
         },
         "Verwerfen",
         std::nullopt,
         Callbacks::RejectRole,
         {"Übernehmen", "Verwerfen", "Löschen"},
         "",
         ""},
        {"roles: no entries answers the default role",
         [](const Callbacks& c) {
             return c.requestChoice(Callbacks::Question, TITLE, TEXT, DETAIL, {}, Callbacks::ApplyRole);
         },
         "OK",
         std::nullopt,
         Callbacks::ApplyRole,
         {"OK"},
         "",
         ""},
        {"check box ticked",
         [](const Callbacks& c) {
             return static_cast<int>(c.requestChoiceWithCheckbox(Callbacks::Warning, TITLE, TEXT, DETAIL,
                                                                 "Nicht mehr zeigen", Callbacks::Ok));
         },
         "OK",
         true,
         1,
         {"OK"},
         "OK",
         "Nicht mehr zeigen"},
        {"check box left clear",
         [](const Callbacks& c) {
             return static_cast<int>(c.requestChoiceWithCheckbox(Callbacks::Warning, TITLE, TEXT, DETAIL,
                                                                 "Nicht mehr zeigen", Callbacks::Ok));
         },
         "OK",
         false,
         0,
         {"OK"},
         "OK",
         "Nicht mehr zeigen"},
        {"check box ticked, box closed with Escape",
         [](const Callbacks& c) {
             return static_cast<int>(c.requestChoiceWithCheckbox(Callbacks::Warning, TITLE, TEXT, DETAIL,
                                                                 "Nicht mehr zeigen", Callbacks::Close));
         },
         "",
         true,
         1,
         {"Close"},
         "Close",
         "Nicht mehr zeigen"},
    };
}

void expectShown(const zv::test::ModalRecord& record, const PromptCase& c)
{
    EXPECT_EQ(record.className, "QMessageBox");
    EXPECT_EQ(record.windowTitle, QString());
    EXPECT_EQ(record.text, QString::fromStdString(TITLE));
    EXPECT_EQ(record.informativeText, QString::fromStdString(TEXT));
    EXPECT_EQ(record.detailedText, QString::fromStdString(DETAIL));
    QStringList shown = record.buttons;
    QStringList expected = c.buttons;
    expected.append("Show Details..."); // every prompt here has a detail text
    shown.sort();
    expected.sort();
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(record.defaultButton, c.defaultButton);
    EXPECT_EQ(record.checkBoxText, c.checkBox);
}

zv::test::ModalAnswer answerOf(const PromptCase& c)
{
    zv::test::ModalAnswer answer;
    answer.button = c.button;
    answer.checkBox = c.tick;
    return answer;
}

TEST(GuiCallbacks, PromptsFromTheGuiThread)
{
    const zv::gui::GuiCallbacks callbacks;
    for (const auto& c : promptCases()) {
        SCOPED_TRACE(c.name);
        zv::test::ModalDriver driver;
        driver.answerNext(answerOf(c));
        EXPECT_EQ(c.ask(callbacks), c.expected);
        ASSERT_EQ(driver.records().size(), 1u);
        // Rejecting is how the Escape case closes the box; every other answer is given as asked.
        if (!c.button.isEmpty()) {
            EXPECT_TRUE(driver.records().front().answered) << driver.records().front().problem.toStdString();
        }
        expectShown(driver.records().front(), c);
    }
}

TEST(GuiCallbacks, PromptsFromAWorkerGiveTheSameAnswers)
{
    const zv::gui::GuiCallbacks callbacks;
    Worker worker;
    for (const auto& c : promptCases()) {
        SCOPED_TRACE(c.name);
        zv::test::ModalDriver driver;
        driver.answerNext(answerOf(c));
        std::future<int> answer = worker.ask<int>([&] { return c.ask(callbacks); });
        driver.waitUntilDone();
        ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(answer.get(), c.expected);
        ASSERT_EQ(driver.records().size(), 1u);
        expectShown(driver.records().front(), c);
    }
}

TEST(GuiCallbacks, WaitingWorkerDeliversItsOwnQueuedEvents)
{
    const zv::gui::GuiCallbacks gui;
    const Callbacks& callbacks = gui;
    Worker worker;
    zv::test::ModalDriver driver;
    std::future_status delivered = std::future_status::timeout;
    zv::test::ModalAnswer answer;
    answer.button = QStringLiteral("OK");
    // While the box is open (and the worker waits for it), an event queued to the worker runs.
    answer.inspect = [&](QWidget*) {
        auto ran = std::make_shared<std::promise<void>>();
        std::future<void> done = ran->get_future();
        worker.post([ran] { ran->set_value(); });
        delivered = done.wait_for(30s);
    };
    driver.answerNext(std::move(answer));
    std::future<int> result = worker.ask<int>(
        [&] { return callbacks.requestChoice(Callbacks::Information, "a", "b", "c", {Callbacks::Ok}, Callbacks::Ok); });
    EXPECT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(result.get(), Callbacks::Ok);
    EXPECT_EQ(delivered, std::future_status::ready);
}

TEST(GuiCallbacks, AnswerStoredBeforeTheWorkerWaitsDoesNotHangIt)
{
    // Work that needs no user finishes on the GUI thread at once, often before the worker has
    // entered its wait: every hand-off must still come back.
    Worker worker;
    constexpr int HANDOFFS = 300;
    std::future<int> done = worker.ask<int>([] {
        int sum = 0;
        for (int i = 0; i < HANDOFFS; ++i)
            sum += zv::gui::runInGuiThread(std::function<int()>([i] { return i; }));
        return sum;
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (done.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(done.get(), HANDOFFS * (HANDOFFS - 1) / 2);
}

TEST(GuiCallbacks, WorkThatThrowsOnTheGuiThreadReachesTheAskingThread)
{
    // The asker used to wait for an answer that never came.
    Worker worker;
    std::future<std::string> done = worker.ask<std::string>([] {
        try {
            zv::gui::runInGuiThread(std::function<int()>([]() -> int { throw std::runtime_error("no prompt"); }));
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no exception");
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (done.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(done.get(), "no prompt");
}

TEST(GuiCallbacks, OnTheGuiThreadTheWorkRunsDirectly)
{
    bool ran = false;
    EXPECT_EQ(zv::gui::runInGuiThread(std::function<int()>([&ran] {
                  ran = true;
                  return 7;
              })),
              7);
    EXPECT_TRUE(ran);
}

TEST(GuiCallbacks, RegisteredPromptsAnswerThroughTheRegistry)
{
    const zv::test::IsolatedSettings settings;
    zv::CallbacksRegistry registry;
    registry.registerCallbacks(std::make_unique<zv::gui::GuiCallbacks>());
    const Callbacks& prompts = registry.demultiplexer();
    zv::test::ModalDriver driver;
    zv::test::ModalAnswer answer;
    answer.button = QStringLiteral("OK");
    answer.checkBox = true;
    driver.answerNext(std::move(answer));
    prompts.warnDontShowAgain("diskSpace", TITLE, TEXT, DETAIL, Callbacks::Ok);
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records().front().checkBoxText, "Don't show this again");
    // Dismissed: the second warning asks nothing (the answer queued for it stays unused).
    driver.answerNext({});
    prompts.warnDontShowAgain("diskSpace", TITLE, TEXT, DETAIL, Callbacks::Ok);
    EXPECT_TRUE(driver.pending());
    EXPECT_EQ(driver.records().size(), 1u);
}

TEST(GuiCallbacksPictures, WarningBoxMatchesItsExpectedImage)
{
    const zv::gui::GuiCallbacks gui;
    const Callbacks& callbacks = gui;
    zv::test::ModalDriver driver;
    QImage shown;
    zv::test::ModalAnswer answer;
    answer.button = QStringLiteral("OK");
    answer.inspect = [&shown](QWidget* box) { shown = box->grab().toImage(); };
    driver.answerNext(std::move(answer));
    callbacks.warn("Disk almost full", "Free some space before the next acquisition.", "Volume /data: 97% used",
                   Callbacks::Ok);
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records().front().icon, QMessageBox::Warning);
    EXPECT_EQ(driver.records().front().detailedText, "Volume /data: 97% used");
    EXPECT_TRUE(zv::test::matchesScreenshot(shown, std::filesystem::path(ZV_SCREENS_DIR) / "warning-box.png"));
}

} // namespace
