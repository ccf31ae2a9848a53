#pragma once

// The build's own camera SDK: GenICam cameras over USB3 Vision and GigE Vision through Aravis.
// The first camera Aravis lists is the camera; its node map is the camera's GenICam features by
// name (Aravis's range check on, so a write outside a node's limits is refused with Aravis's
// text, and integer writes are read back); grabbing runs on a thread of our own that takes the
// filled buffers of a small pool from the Aravis stream and hands each to the image handler.
// The loss of a GigE camera (Aravis's control-lost) is the removal.
//
// Threads: the library and camera calls come from the device thread (one thread at a time). The
// image handler runs on the camera's grab thread; the removal callback on Aravis's heartbeat
// thread, at most once per camera; grab started and stopped inside startGrabbing and
// stopGrabbing. Aravis's library state is shared by the process: it is shut down when the last
// initialisation is terminated and the last camera is gone.

#include <hardware/camera/sdk/ICameraSdk.h>

#include <memory>
#include <string>

namespace zv::devices::sdk {

struct AravisSdkOptions
{
    /// Lists Aravis's in-process fake camera too (for tests); otherwise that interface is off.
    bool fakeInterface = false;
    /// The GenICam description of the in-process fake camera; empty for Aravis's own.
    std::string fakeGenicamFile;
    /// Looks for GigE Vision cameras on the network (a discovery broadcast on every interface).
    bool gigEVisionInterface = true;
    /// Buffers in a grab's pool.
    int bufferCount = 4;
};

class AravisCameraSdk : public ICameraSdk
{
public:
    explicit AravisCameraSdk(AravisSdkOptions options = {});
    ~AravisCameraSdk() override;

    void initialize() override;
    void terminate() override;
    std::size_t enumerateDevices() override;
    std::shared_ptr<ISdkCamera> createFirstDevice() override;

private:
    void applyInterfaces() const;

    AravisSdkOptions m_options;
    int m_initialized = 0;
};

} // namespace zv::devices::sdk
