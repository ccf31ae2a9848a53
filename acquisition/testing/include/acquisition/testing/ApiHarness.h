#pragma once

// The acquisition Api on the emulated microscope as the system assembly builds it: callbacks of
// the test's own that record every prompt and answer it from a table, a reconstruction provider
// whose answers the test sets (or one the test gives), a dispatcher that writes nothing (or one the
// test gives), and the names of the machine's states in the order they are entered.

#include <acquisition/Api.h>
#include <acquisition/FocusMap.h>
#include <acquisition/IReconstructionProvider.h>
#include <acquisition/testing/EmulatedAcquisition.h>

#include <definitions/sarnik/zv_paths.h>
#include <definitions/stage/Location.h>
#include <framestore/IImageDispatcher.h>
#include <zvtools/Callbacks.h>
#include <zvtools/TState.h>

#include <QAbstractState>
#include <QFuture>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition::test {

/// Records every prompt; a question with a tick box is answered by ticks (by title, unticked
/// otherwise), a choice between roles by the next of its title's first answers, then by roles (by
/// title, the default otherwise), one between buttons with its default.
class RecordingCallbacks : public zv::Callbacks
{
public:
    struct Prompt
    {
        std::string kind; // "roles", "buttons" or "checkbox"
        std::string title;
        std::string text;
        std::string detail;
    };

    ButtonRole requestChoice(Icon, const std::string& title, const std::string& text, const std::string& detail,
                             const std::map<ButtonRole, std::string>&, ButtonRole defaultRole) const override
    {
        prompts.push_back({"roles", title, text, detail});
        const auto first = firstRoles.find(title);
        if (first != firstRoles.end() && !first->second.empty()) {
            const ButtonRole role = first->second.front();
            first->second.pop_front();
            return role;
        }
        const auto answer = roles.find(title);
        return answer == roles.end() ? defaultRole : answer->second;
    }
    StandardButton requestChoice(Icon, const std::string& title, const std::string& text, const std::string& detail,
                                 std::vector<StandardButton>, StandardButton defaultButton) const override
    {
        prompts.push_back({"buttons", title, text, detail});
        return defaultButton;
    }
    bool requestChoiceWithCheckbox(Icon, const std::string& title, const std::string& text, const std::string& detail,
                                   const std::string&, StandardButton) const override
    {
        prompts.push_back({"checkbox", title, text, detail});
        const auto answer = ticks.find(title);
        return answer != ticks.end() && answer->second;
    }

    std::map<std::string, bool> ticks;
    std::map<std::string, ButtonRole> roles;
    /// Answers given once each, in order, before those of roles.
    mutable std::map<std::string, std::deque<ButtonRole>> firstRoles;
    mutable std::vector<Prompt> prompts;
};

/// Says whether reconstruction is needed as told; a start records its frames and succeeds at once.
class TestReconstructionProvider : public IReconstructionProvider
{
public:
    QFuture<bool> start(const std::vector<std::chrono::duration<double>>& frameTimes) override
    {
        starts.push_back(frameTimes);
        return QtFuture::makeReadyFuture(true);
    }
    bool reconstructionNeeded() const override { return needed; }

    bool needed = false;
    std::vector<std::vector<std::chrono::duration<double>>> starts;
};

/// Writes nothing; every write succeeds at once.
class NullDispatcher : public framedata::IImageDispatcher
{
public:
    bool start(const MicroscopeDescription&, const SetupMetadata&, const AlgorithmSettings&,
               const HardwareAutofocusSettings&) override
    {
        return true;
    }
    void finish(bool) override {}
    QtPromise::QPromise<void> dispatch(int, const Location&, int, std::size_t, FocusQuality) override { return done(); }
    QtPromise::QPromise<void> dispatch(int, const Location&, CalibrationQuality) override { return done(); }
    QtPromise::QPromise<void> dispatch(const framedata::DevelStack&) override { return done(); }
    QtPromise::QPromise<void> dispatch(const framedata::HoloStack&, bool) override { return done(); }
    QtPromise::QPromise<void> dispatch(const framedata::WhiteLight&) override { return done(); }
    QtPromise::QPromise<void> dispatch(const framedata::FluoImage&) override { return done(); }
    QtPromise::QPromise<void> dispatch(const framedata::RIVol&) override { return done(); }

private:
    static QtPromise::QPromise<void> done() { return QtPromise::QPromise<void>::resolve(); }
};

class ApiTest : public EmulatedAcquisitionTest
{
protected:
    /// The Api on the running microscope, with the test's callbacks, the given dispatcher (the
    /// null one unless given) and the given reconstruction provider (unless given, a fresh
    /// TestReconstructionProvider, then reachable as provider); the names of the machine's states
    /// are recorded as they are entered.
    void makeApi(bool enableAcquisition = true, bool primaryInstance = true,
                 framedata::IImageDispatcher* dispatcher = nullptr,
                 std::unique_ptr<IReconstructionProvider> reconstruction = nullptr)
    {
        // The acquisition state reads the reconstruction settings from the application's
        // configuration folder, which the application creates at its start.
        std::filesystem::create_directories(getAppConfigPath().parent_path().string());
        provider = nullptr;
        if (!reconstruction) {
            auto owned = std::make_unique<TestReconstructionProvider>();
            provider = owned.get();
            reconstruction = std::move(owned);
        }
        api = std::make_unique<Api>(callbacks, *appConfig, *microscope, dispatcher ? *dispatcher : nullDispatcher,
                                    std::move(reconstruction), enableAcquisition, primaryInstance);
        entered.clear();
        const auto* machine = api->idleState()->machine();
        for (QAbstractState* state : machine->findChildren<QAbstractState*>(QString(), Qt::FindDirectChildrenOnly))
            QObject::connect(state, &QAbstractState::entered, api.get(),
                             [this, state] { entered.push_back(state->objectName().toStdString()); });
    }

    /// Runs the event loop until the state is active.
    bool reach(const QAbstractState* state, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return runUntil([state] { return state->active(); }, timeout);
    }

    int times(const std::string& name) const
    {
        return static_cast<int>(std::count(entered.begin(), entered.end(), name));
    }

    RecordingCallbacks callbacks;
    NullDispatcher nullDispatcher;
    /// The TestReconstructionProvider of the last makeApi; null when the test gave its own.
    TestReconstructionProvider* provider = nullptr;
    std::unique_ptr<Api> api;
    std::vector<std::string> entered;
};

} // namespace zv::acquisition::test
