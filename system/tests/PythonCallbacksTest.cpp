#include <system/PythonCallbacks.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/IsolatedSettings.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zv::Callbacks;
using zv::system::PythonCallbacks;

struct Transcript
{
    std::string output; // standard output, byte for byte
    int result = -1;    // the child's exit code: what ask returned
};

/// Runs ask in a forked child whose standard input is a pipe holding input (closed at once: end
/// of input follows it; no input at all when empty) and whose standard output is a pipe read here.
Transcript prompt(const std::optional<std::string>& input, const std::function<int(const PythonCallbacks&)>& ask)
{
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    if (input && write(in[1], input->data(), input->size()) != static_cast<ssize_t>(input->size()))
        throw std::runtime_error("write failed");
    close(in[1]);
    const zv::test::ChildOutcome outcome = zv::test::runInChildProcess([&] {
        std::cout.flush();
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[0]);
        close(out[0]);
        close(out[1]);
        const PythonCallbacks callbacks;
        const int result = ask(callbacks);
        std::cout.flush();
        return result;
    });
    close(in[0]);
    close(out[1]);
    Transcript transcript;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(out[0], buffer, sizeof buffer)) > 0)
        transcript.output.append(buffer, static_cast<std::size_t>(count));
    close(out[0]);
    EXPECT_TRUE(outcome.exited) << outcome.output;
    transcript.result = outcome.exitCode;
    return transcript;
}

TEST(PythonCallbacksTest, AWarningPrintsOnlyTheTextsThatAreThere)
{
    const Transcript transcript = prompt(std::nullopt, [](const PythonCallbacks& callbacks) {
        callbacks.warn("", "The stage is not connected", "", Callbacks::Ok);
        return 0;
    });
    EXPECT_EQ(transcript.output, "WARNING: \n"
                                 "TEXT:             The stage is not connected\n");
}

TEST(PythonCallbacksTest, AWarningWithEveryText)
{
    const Transcript transcript = prompt(std::nullopt, [](const PythonCallbacks& callbacks) {
        callbacks.warn("Stage", "Not connected", "Check the cable", Callbacks::Ok);
        return 0;
    });
    EXPECT_EQ(transcript.output, "WARNING: \n"
                                 "TITLE:            Stage\n"
                                 "TEXT:             Not connected\n"
                                 "DETAILS:          Check the cable\n");
}

TEST(PythonCallbacksTest, ARoleChoiceListsTheDefaultLastInBrackets)
{
    const std::map<Callbacks::ButtonRole, std::string> roles{
        {Callbacks::AcceptRole, "Save"}, {Callbacks::RejectRole, "Later"}, {Callbacks::DestructiveRole, "Discard"}};
    const std::string expected = "CHOICE REQUESTED: \n"
                                 "TITLE:            Unsaved data\n"
                                 "TEXT:             Save it now?\n"
                                 "Save / Discard / [Later]\n";
    struct Case
    {
        std::optional<std::string> input;
        Callbacks::ButtonRole result;
    };
    for (const Case& c : {Case{"Discard\n", Callbacks::DestructiveRole}, Case{"  Save", Callbacks::AcceptRole},
                          Case{"discard\n", Callbacks::RejectRole}, Case{std::nullopt, Callbacks::RejectRole}}) {
        SCOPED_TRACE(c.input.value_or("<end of input>"));
        const Transcript transcript = prompt(c.input, [&](const PythonCallbacks& callbacks) {
            return static_cast<int>(callbacks.requestChoice(Callbacks::Question, "Unsaved data", "Save it now?", "",
                                                            roles, Callbacks::RejectRole));
        });
        EXPECT_EQ(transcript.output, expected);
        EXPECT_EQ(transcript.result, static_cast<int>(c.result));
    }
}

TEST(PythonCallbacksTest, ARoleChoiceWithoutItsDefaultLabelIsRefused)
{
    const Transcript transcript = prompt(std::nullopt, [](const PythonCallbacks& callbacks) {
        try {
            callbacks.requestChoice(Callbacks::Question, "", "Which?", "", {{Callbacks::AcceptRole, "Save"}},
                                    Callbacks::RejectRole);
        } catch (const std::out_of_range& error) {
            return std::string(error.what()) == "invalid map<K, T> key" ? 7 : 8;
        }
        return 9;
    });
    EXPECT_EQ(transcript.result, 7);
    EXPECT_EQ(transcript.output, "CHOICE REQUESTED: \n"
                                 "TEXT:             Which?\n");
}

/// The index of a button in the order of the name table, so that it fits in an exit code.
int indexOf(Callbacks::StandardButton button)
{
    const std::vector<Callbacks::StandardButton> buttons{Callbacks::NoButton, Callbacks::Yes, Callbacks::No,
                                                         Callbacks::Cancel, Callbacks::Ok};
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == button)
            return static_cast<int>(i);
    return 99;
}

TEST(PythonCallbacksTest, AButtonChoiceTakesAnyKnownNameAndOtherwiseTheDefault)
{
    const std::string expected = "CHOICE REQUESTED: \n"
                                 "TITLE:            Recovery\n"
                                 "TEXT:             Repair the file?\n"
                                 "DETAILS:          It was not closed\n"
                                 "Yes / [No]\n";
    struct Case
    {
        std::optional<std::string> input;
        Callbacks::StandardButton result;
    };
    // "Cancel" was not offered, but it is a button name: it is the answer.
    for (const Case& c : {Case{"Cancel\n", Callbacks::Cancel}, Case{"cancel\n", Callbacks::No},
                          Case{"Yes\n", Callbacks::Yes}, Case{std::nullopt, Callbacks::No}}) {
        SCOPED_TRACE(c.input.value_or("<end of input>"));
        const Transcript transcript = prompt(c.input, [](const PythonCallbacks& callbacks) {
            return indexOf(callbacks.requestChoice(Callbacks::Question, "Recovery", "Repair the file?",
                                                   "It was not closed", {Callbacks::Yes, Callbacks::No},
                                                   Callbacks::No));
        });
        EXPECT_EQ(transcript.output, expected);
        EXPECT_EQ(transcript.result, indexOf(c.result));
    }
}

TEST(PythonCallbacksTest, TheCheckBoxIsTickedOnlyByACapitalY)
{
    const std::string expected = "CHOICE REQUESTED: \n"
                                 "TEXT:             The GPU is too small\n"
                                 "Don't show this again [Y]/N\n";
    struct Case
    {
        std::optional<std::string> input;
        bool ticked;
    };
    for (const Case& c :
         {Case{"Y\n", true}, Case{"y\n", false}, Case{"Yes\n", false}, Case{"N\n", false}, Case{std::nullopt, false}}) {
        SCOPED_TRACE(c.input.value_or("<end of input>"));
        const Transcript transcript = prompt(c.input, [](const PythonCallbacks& callbacks) {
            return callbacks.requestChoiceWithCheckbox(Callbacks::Warning, "", "The GPU is too small", "",
                                                       "Don't show this again", Callbacks::Ok)
                       ? 1
                       : 0;
        });
        EXPECT_EQ(transcript.output, expected);
        EXPECT_EQ(transcript.result, c.ticked ? 1 : 0);
    }
}

TEST(PythonCallbacksTest, AWarningNotToShowAgainAsksOnceAfterY)
{
    const Transcript transcript = prompt("Y\n", [](const PythonCallbacks& callbacks) {
        const zv::test::IsolatedSettings settings;
        for (int i = 0; i < 2; ++i)
            callbacks.warnDontShowAgain("consoleWarningOnce", "Warning", "Slow disk", "", Callbacks::Ok);
        return 0;
    });
    EXPECT_EQ(transcript.output, "CHOICE REQUESTED: \n"
                                 "TITLE:            Warning\n"
                                 "TEXT:             Slow disk\n"
                                 "Don't show this again [Y]/N\n");
}

TEST(PythonCallbacksTest, AWarningNotToShowAgainAsksAgainAfterN)
{
    const Transcript transcript = prompt("N\n", [](const PythonCallbacks& callbacks) {
        const zv::test::IsolatedSettings settings;
        for (int i = 0; i < 2; ++i)
            callbacks.warnDontShowAgain("consoleWarningTwice", "", "Slow disk", "", Callbacks::Ok);
        return 0;
    });
    const std::string once = "CHOICE REQUESTED: \n"
                             "TEXT:             Slow disk\n"
                             "Don't show this again [Y]/N\n";
    EXPECT_EQ(transcript.output, once + once);
}

TEST(PythonCallbacksTest, ButtonNames)
{
    const std::vector<std::pair<Callbacks::StandardButton, std::string>> names{
        {Callbacks::Ok, "Ok"},         {Callbacks::Save, "Save"},       {Callbacks::SaveAll, "SaveAll"},
        {Callbacks::Open, "Open"},     {Callbacks::Yes, "Yes"},         {Callbacks::YesToAll, "YesToAll"},
        {Callbacks::No, "No"},         {Callbacks::NoToAll, "NoToAll"}, {Callbacks::Abort, "Abort"},
        {Callbacks::Retry, "Retry"},   {Callbacks::Ignore, "Ignore"},   {Callbacks::Close, "Close"},
        {Callbacks::Cancel, "Cancel"}, {Callbacks::Discard, "Discard"}, {Callbacks::Help, "Help"},
        {Callbacks::Apply, "Apply"},   {Callbacks::Reset, "Reset"},     {Callbacks::RestoreDefaults, "RestoreDefaults"},
    };
    for (const auto& [button, name] : names) {
        EXPECT_EQ(PythonCallbacks::buttonName(button), name);
        EXPECT_EQ(PythonCallbacks::buttonFromName(name), button);
    }
    EXPECT_EQ(PythonCallbacks::buttonName(Callbacks::NoButton), "Unsupported");
    EXPECT_EQ(PythonCallbacks::buttonName(static_cast<Callbacks::StandardButton>(0x401)), "Unsupported");
    EXPECT_EQ(PythonCallbacks::buttonFromName("ok"), Callbacks::NoButton);
    EXPECT_EQ(PythonCallbacks::buttonFromName(""), Callbacks::NoButton);
}

} // namespace
