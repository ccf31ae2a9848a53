#pragma once

// A camera SDK without hardware: one simulated USB camera with the node map the binding uses,
// a grab thread that delivers a frame for each pulse on its trigger input, and the failures a
// real camera shows (none attached, a creation error text, removal). Tests and builds without
// the maker's SDK use it.
//
// Threads: every call may come from any thread; a mutex guards the node map and the pulses.
// Frames are delivered on the camera's own grab thread, the removal callback on a thread started
// for it.

#include <hardware/camera/sdk/ICameraSdk.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::devices::sdk {

struct SimulatedCameraOptions
{
    std::string modelName = "acA1920-155um";
    std::int64_t heightMax = 1216;
    std::int64_t widthMax = 1936;
    double exposureMinimum = 21.0;
    double exposureMaximum = 10000000.0;
    double gainMinimum = 0.0;
    double gainMaximum = 24.0;
    /// Keeps a copy of every delivered buffer for deliveredFrames.
    bool keepDeliveredFrames = true;
};

class SimulatedCamera : public ISdkCamera, public INodeMap
{
public:
    explicit SimulatedCamera(const SimulatedCameraOptions& options);
    ~SimulatedCamera() override;

    void registerConfiguration(ConfigurationEventHandler* handler) override;
    void registerImageEventHandler(ImageEventHandler* handler) override;
    void open() override;
    void close() override;
    bool isOpen() const override;
    std::string modelName() const override;
    INodeMap& nodeMap() override { return *this; }
    void startGrabbing() override;
    void stopGrabbing() override;
    bool isGrabbing() const override;

    bool isEntryAvailable(const std::string& node, const std::string& entry) override;
    void setEnumeration(const std::string& node, const std::string& entry) override;
    std::string enumerationValue(const std::string& node) override;
    std::int64_t integerValue(const std::string& node) override;
    void setInteger(const std::string& node, std::int64_t value) override;
    bool hasFloat(const std::string& node) override;
    double floatMinimum(const std::string& node) override;
    double floatMaximum(const std::string& node) override;
    double floatValue(const std::string& node) override;
    void setFloat(const std::string& node, double value) override;
    void setBoolean(const std::string& node, bool value) override;

    /// A rising edge on the trigger input (Line3): while grabbing with the trigger on Line3, the
    /// grab thread delivers one frame of the current Height × Width. False when not grabbing.
    bool pulseTrigger();
    /// Every frame delivered so far, as the SDK's buffers held them.
    std::vector<std::vector<unsigned char>> deliveredFrames() const;
    /// Every node write by a client, as "Name=value", in order.
    std::vector<std::string> writeLog() const;
    void clearWriteLog();
    /// The camera loses the node (as a camera model without it).
    void removeNode(const std::string& node);
    /// Unplugs the camera: the removal callback runs on another thread; later calls throw.
    void injectRemoval();
    /// The next integer, float or enumeration write throws with text.
    void failNextWrite(const std::string& text);

private:
    struct Node;
    Node& node(const std::string& name, int kind);
    void checkUsable() const;
    void logWrite(const std::string& name, const std::string& value);
    void throwPendingFailure();
    void grabLoop();
    void stopGrabThread();

    SimulatedCameraOptions m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::string, Node> m_nodes;
    std::vector<std::string> m_writeLog;
    std::string m_pendingFailure;
    std::vector<std::vector<unsigned char>> m_delivered;
    ConfigurationEventHandler* m_configuration = nullptr;
    ImageEventHandler* m_imageHandler = nullptr;
    bool m_open = false;
    bool m_removed = false;
    bool m_grabbing = false;
    bool m_stopGrab = false;
    int m_pendingPulses = 0;
    std::uint32_t m_frameNumber = 0;
    std::vector<unsigned char> m_pattern;
    std::thread m_grabThread;
};

class SimulatedCameraSdk : public ICameraSdk
{
public:
    explicit SimulatedCameraSdk(SimulatedCameraOptions options = {});
    ~SimulatedCameraSdk() override;

    void initialize() override;
    void terminate() override;
    std::size_t enumerateDevices() override;
    std::shared_ptr<ISdkCamera> createFirstDevice() override;

    /// Whether a camera is plugged in; true at construction.
    void setAttached(bool attached);
    /// A non-empty text makes camera creation throw it (for instance the SDK's USB 2 refusal).
    void setCreationError(const std::string& text);
    void setModelName(const std::string& name);
    /// The camera created last, or null.
    std::shared_ptr<SimulatedCamera> camera() const;
    int initializeCount() const;
    int terminateCount() const;

private:
    mutable std::mutex m_mutex;
    SimulatedCameraOptions m_options;
    bool m_attached = true;
    std::string m_creationError;
    std::shared_ptr<SimulatedCamera> m_camera;
    int m_initializeCount = 0;
    int m_terminateCount = 0;
};

} // namespace zv::devices::sdk
