#pragma once

// One hardware (laser-spot) autofocus outside an acquisition, with the spot reference that the
// entering signal carries (a value of the type registered as "FocusInfo::Coordinates", handed to
// the microscope unchanged): the connection check, the autofocus, then a wait until the
// microscope is ready and idle again.
//
//   connection --finishSuccess--> "requesting" --autofocusDone--> "finishing" --ready--> "done"
//                                              --autofocusError--> "finishingWithError" --ready-->
//                                              --connectionLost--> "errorFinish" (failed)
//
// "ready": at once when the microscope is ready and idle on entering the finishing child, else the
// end of its check of readiness that follows the autofocus (never that of an earlier activity).
//
// Every autofocusSuccess of the microscope is re-emitted as success, whoever requested the
// autofocus. A malformed entry is logged and ends in "errorFinish". Runs on the thread of its
// state machine; the microscope answers from its device thread.

#include <acquisition/state/DeviceState.h>

#include <definitions/acquisition/FocusInfo.h>

class QEvent;

namespace zv {
class Callbacks;
}

namespace zv::acquisition {

class CheckReadyAfterStop;
class EntryGuard;

class HardwareAutofocusState : public DeviceState
{
    Q_OBJECT
public:
    HardwareAutofocusState(const zv::Callbacks& callbacks, zv::devices::Morvane& device, QState& parent);
    ~HardwareAutofocusState() override;

signals:
    void success();
    void failed();
    void exitState();

protected:
    void onEntry(QEvent* event) override;

private:
    void requestAutofocus();
    void onFinishing();

    zv::FocusInfo::Coordinates* m_spotReference;
    EntryGuard* m_guard = nullptr;
    CheckReadyAfterStop* m_afterStop = nullptr;
};

} // namespace zv::acquisition
