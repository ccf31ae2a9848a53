/*
 * Checks how a registry of user prompts picks who answers. A test keeps a shared Calls record,
 * hands a RecordingCallbacks over to the registry, asks through the demultiplexer and then reads
 * the record to see which prompt arrived and with what. With nothing registered the caller's
 * default answer comes back; otherwise the callbacks with the largest identifier answer alone.
 * Dismissed warnings are kept in QSettings, so the fixture holds an IsolatedSettings next to the
 * registry.
 */
#include <zvtools/CallbacksRegistry.h>

#include <testsupport/IsolatedSettings.h>

#include <QSettings>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zv {
namespace {

// Records what it is asked and answers with fixed values.
class RecordingCallbacks : public Callbacks
{
public:
    // Kept outside the callbacks object because the registry takes that object by unique_ptr: the
    // test's own shared_ptr still reads the record after the hand-over. Writing through the
    // pointer also lets the const prompt methods record.
    struct Calls
    {
        std::vector<std::string> prompts;
        Icon lastIcon = NoIcon;
        std::string lastTitle, lastText, lastDetail, lastCheckbox;
        std::vector<StandardButton> lastButtons;
        int ownWarn = 0;
    };

    RecordingCallbacks(std::shared_ptr<Calls> calls, bool tick = false) : m_calls(std::move(calls)), m_tick(tick) {}

    void warn(const std::string&, const std::string&, const std::string&, StandardButton) const override
    {
        ++m_calls->ownWarn;
    }
    ButtonRole requestChoice(Icon icon, const std::string& title, const std::string&, const std::string&,
                             const std::map<ButtonRole, std::string>&, ButtonRole) const override
    {
        m_calls->prompts.push_back("roles");
        m_calls->lastIcon = icon;
        m_calls->lastTitle = title;
        // ApplyRole, and Retry in the button overload, are never the default passed in by these
        // tests, so getting one back proves that the answer came from here.
        return ApplyRole;
    }
    StandardButton requestChoice(Icon icon, const std::string& title, const std::string& text,
                                 const std::string& detail, std::vector<StandardButton> buttons,
                                 StandardButton) const override
    {
        m_calls->prompts.push_back("buttons");
        m_calls->lastIcon = icon;
        m_calls->lastTitle = title;
        m_calls->lastText = text;
        m_calls->lastDetail = detail;
        m_calls->lastButtons = buttons;
        return Retry;
    }
    bool requestChoiceWithCheckbox(Icon icon, const std::string& title, const std::string&, const std::string&,
                                   const std::string& checkboxText, StandardButton) const override
    {
        m_calls->prompts.push_back("checkbox");
        m_calls->lastIcon = icon;
        m_calls->lastTitle = title;
        m_calls->lastCheckbox = checkboxText;
        return m_tick;
    }

private:
    std::shared_ptr<Calls> m_calls;
    bool m_tick;
};

class CallbacksRegistryTest : public ::testing::Test
{
protected:
    test::IsolatedSettings settings;
    CallbacksRegistry registry;
};

// With nobody registered both requestChoice overloads return their last argument, the checkbox
// counts as not ticked, and the two warnings just return. Since nothing is ticked,
// warnDontShowAgain must not write its key, which the empty key list confirms.
TEST_F(CallbacksRegistryTest, FreshRegistryGivesDefaultAnswersAndStoresNothing)
{
    EXPECT_FALSE(registry.hasRegisteredCallbacks());
    const Callbacks& prompts = registry.demultiplexer();
    EXPECT_EQ(prompts.requestChoice(Callbacks::Question, "t", "x", "d",
                                    std::map<Callbacks::ButtonRole, std::string>{{Callbacks::YesRole, "Yes"}},
                                    Callbacks::NoRole),
              Callbacks::NoRole);
    EXPECT_EQ(prompts.requestChoice(Callbacks::Question, "t", "x", "d", {Callbacks::Yes, Callbacks::No}, Callbacks::No),
              Callbacks::No);
    EXPECT_FALSE(prompts.requestChoiceWithCheckbox(Callbacks::Warning, "t", "x", "d", "c", Callbacks::Ok));
    prompts.warnDontShowAgain("someDialog", "t", "x", "d", Callbacks::Ok);
    prompts.warn("t", "x", "d", Callbacks::Ok);
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

// Identifiers start at 1 and the latest registration hides the earlier one. Taking it out hands
// the object back to the caller and uncovers the one below.
TEST_F(CallbacksRegistryTest, PromptReachesOnlyTheLargestIdentifier)
{
    auto first = std::make_shared<RecordingCallbacks::Calls>();
    auto second = std::make_shared<RecordingCallbacks::Calls>();
    EXPECT_EQ(registry.registerCallbacks(std::make_unique<RecordingCallbacks>(first)), 1);
    EXPECT_EQ(registry.registerCallbacks(std::make_unique<RecordingCallbacks>(second)), 2);
    EXPECT_TRUE(registry.hasRegisteredCallbacks());

    const Callbacks& prompts = registry.demultiplexer();
    EXPECT_EQ(prompts.requestChoice(Callbacks::Information, "a", "", "", {Callbacks::Ok}, Callbacks::Ok),
              Callbacks::Retry);
    // An empty brace list fits both the map and the vector overload; the type of the last
    // argument, a ButtonRole, is what selects the role prompt.
    EXPECT_EQ(prompts.requestChoice(Callbacks::Information, "b", "", "", {}, Callbacks::AcceptRole),
              Callbacks::ApplyRole);
    EXPECT_FALSE(prompts.requestChoiceWithCheckbox(Callbacks::Information, "c", "", "", "box", Callbacks::Ok));
    EXPECT_EQ(second->prompts, (std::vector<std::string>{"buttons", "roles", "checkbox"}));
    EXPECT_TRUE(first->prompts.empty());

    // Unregistering 2 brings prompts back to 1; the next registration is 2 again.
    std::unique_ptr<Callbacks> taken = registry.unregisterCallbacks(2);
    ASSERT_NE(taken, nullptr);
    // The reference obtained before the change still works: the target is looked up for each
    // prompt, not when demultiplexer() is called.
    prompts.requestChoice(Callbacks::Information, "a", "", "", {Callbacks::Ok}, Callbacks::Ok);
    EXPECT_EQ(first->prompts, (std::vector<std::string>{"buttons"}));
    EXPECT_EQ(second->prompts.size(), 3u);
    EXPECT_EQ(registry.registerCallbacks(std::move(taken)), 2);
    prompts.requestChoice(Callbacks::Information, "a", "", "", {Callbacks::Ok}, Callbacks::Ok);
    EXPECT_EQ(second->prompts.size(), 4u);
    EXPECT_EQ(first->prompts.size(), 1u);
}

// An unknown identifier yields null instead of an exception and leaves the registration alone:
// after asking for 7, callbacks 1 still answer. Removing 1 then empties the registry.
TEST_F(CallbacksRegistryTest, UnregisteringUnknownIdentifierChangesNothing)
{
    auto calls = std::make_shared<RecordingCallbacks::Calls>();
    registry.registerCallbacks(std::make_unique<RecordingCallbacks>(calls));
    EXPECT_EQ(registry.unregisterCallbacks(7), nullptr);
    EXPECT_TRUE(registry.hasRegisteredCallbacks());
    registry.demultiplexer().requestChoice(Callbacks::Information, "a", "", "", {Callbacks::Ok}, Callbacks::Ok);
    EXPECT_EQ(calls->prompts.size(), 1u);
    EXPECT_NE(registry.unregisterCallbacks(1), nullptr);
    EXPECT_FALSE(registry.hasRegisteredCallbacks());
}

// A warn through the demultiplexer becomes a button prompt with the Warning icon and the given
// button as the single choice. Overriding warn therefore doesn't change this path; requestChoice
// is what gets called.
TEST_F(CallbacksRegistryTest, WarnAsksTheChosenButtonPromptNotItsOwnWarn)
{
    auto calls = std::make_shared<RecordingCallbacks::Calls>();
    registry.registerCallbacks(std::make_unique<RecordingCallbacks>(calls));
    registry.demultiplexer().warn("title", "text", "detail", Callbacks::Close);
    EXPECT_EQ(calls->ownWarn, 0);
    EXPECT_EQ(calls->prompts, (std::vector<std::string>{"buttons"}));
    EXPECT_EQ(calls->lastIcon, Callbacks::Warning);
    EXPECT_EQ(calls->lastButtons, (std::vector<Callbacks::StandardButton>{Callbacks::Close}));
    EXPECT_EQ(calls->lastTitle, "title");
    EXPECT_EQ(calls->lastText, "text");
    EXPECT_EQ(calls->lastDetail, "detail");
}

// A ticked box stores true under dismissedDialogs/ plus the key, and a later warning with that key
// is not shown. In numbers: diskWarning asks once, its repeat leaves the count at 1, and
// otherWarning raises it to 2.
TEST_F(CallbacksRegistryTest, DontShowAgainIsPersistedPerKey)
{
    auto calls = std::make_shared<RecordingCallbacks::Calls>();
    registry.registerCallbacks(std::make_unique<RecordingCallbacks>(calls, /*tick=*/true));
    const Callbacks& prompts = registry.demultiplexer();

    prompts.warnDontShowAgain("diskWarning", "title", "text", "", Callbacks::Ok);
    ASSERT_EQ(calls->prompts.size(), 1u);
    EXPECT_EQ(calls->lastIcon, Callbacks::Warning);
    EXPECT_EQ(calls->lastCheckbox, "Don't show this again");
    EXPECT_TRUE(QSettings().value("dismissedDialogs/diskWarning").toBool());

    prompts.warnDontShowAgain("diskWarning", "title", "text", "", Callbacks::Ok);
    EXPECT_EQ(calls->prompts.size(), 1u);
    prompts.warnDontShowAgain("otherWarning", "title", "text", "", Callbacks::Ok);
    EXPECT_EQ(calls->prompts.size(), 2u);
}

// The stored setting alone decides: the key is written before anything is registered, and no
// prompt arrives although these callbacks have never been asked.
TEST_F(CallbacksRegistryTest, DontShowAgainAsksNothingForAKeyAlreadyDismissed)
{
    QSettings().setValue("dismissedDialogs/seen", true);
    auto calls = std::make_shared<RecordingCallbacks::Calls>();
    registry.registerCallbacks(std::make_unique<RecordingCallbacks>(calls));
    registry.demultiplexer().warnDontShowAgain("seen", "t", "x", "d", Callbacks::Ok);
    EXPECT_TRUE(calls->prompts.empty());
}

// Without a tick both calls ask, giving 2 prompts, and the key stays absent; not even false is
// stored.
TEST_F(CallbacksRegistryTest, DontShowAgainUnticked)
{
    auto calls = std::make_shared<RecordingCallbacks::Calls>();
    registry.registerCallbacks(std::make_unique<RecordingCallbacks>(calls, /*tick=*/false));
    registry.demultiplexer().warnDontShowAgain("k", "t", "x", "d", Callbacks::Ok);
    registry.demultiplexer().warnDontShowAgain("k", "t", "x", "d", Callbacks::Ok);
    EXPECT_EQ(calls->prompts.size(), 2u);
    EXPECT_FALSE(QSettings().contains("dismissedDialogs/k"));
}

// An int is cast so that type 3, which the prompt refuses, can be built too.
struct TestError : ZVError
{
    explicit TestError(int type) : ZVError(static_cast<ErrorType>(type), "err.01.02 problem", "action", "why", {Ok}) {}
};

// Types 0 and 1 show the Critical icon, 2 shows Warning, and 3 throws before anyone is asked. The
// error's three texts become title, text and detail in that order, and the callbacks' answer,
// Retry, is passed back.
TEST_F(CallbacksRegistryTest, ErrorPromptIconFollowsType)
{
    auto calls = std::make_shared<RecordingCallbacks::Calls>();
    registry.registerCallbacks(std::make_unique<RecordingCallbacks>(calls));
    const struct
    {
        int type;
        Callbacks::Icon icon;
    } cases[] = {{0, Callbacks::Critical}, {1, Callbacks::Critical}, {2, Callbacks::Warning}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(
            CallbacksErrorPrompt::ask(registry.demultiplexer(), TestError(c.type), {Callbacks::Ok}, Callbacks::Ok),
            Callbacks::Retry);
        EXPECT_EQ(calls->lastIcon, c.icon);
        EXPECT_EQ(calls->lastTitle, "err.01.02 problem");
        EXPECT_EQ(calls->lastText, "action");
        EXPECT_EQ(calls->lastDetail, "why");
    }
    // The three loop rounds left three entries; without clearing them the check for no prompt
    // after the throw would fail.
    calls->prompts.clear();
    EXPECT_THROW(CallbacksErrorPrompt::ask(registry.demultiplexer(), TestError(3), {Callbacks::Ok}, Callbacks::Ok),
                 std::out_of_range);
    EXPECT_TRUE(calls->prompts.empty());
}

} // namespace
} // namespace zv
