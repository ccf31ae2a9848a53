#pragma once

// One camera opened through Aravis, behind ISdkCamera and INodeMap (see AravisCameraSdk.h for
// the threads). Private to the hardware library: GLib and Aravis stay out of public headers.

#include <hardware/camera/sdk/ICameraSdk.h>

#include <arv.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace zv::devices::sdk {

/// Aravis's process-wide state: held by every initialisation and every camera; the last release
/// shuts Aravis down.
void acquireAravis();
void releaseAravis();

/// Throws SdkException with Aravis's text when error is set (and frees it).
void throwOnError(GError* error);

class AravisCamera : public ISdkCamera, public INodeMap
{
public:
    /// Opens the camera Aravis knows as deviceId (null: Aravis's first camera).
    AravisCamera(const char* deviceId, int bufferCount);
    ~AravisCamera() override;
    AravisCamera(const AravisCamera&) = delete;
    AravisCamera& operator=(const AravisCamera&) = delete;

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

private:
    static void controlLost(ArvDevice* device, gpointer self);
    void reportRemoval();
    void requireNode(const std::string& node) const;
    std::pair<double, double> floatBounds(const std::string& node);
    void grabLoop(ArvStream* stream);
    void deliver(ArvBuffer* buffer);
    void endGrab();

    ArvCamera* m_camera = nullptr;
    ArvDevice* m_device = nullptr;
    gulong m_controlLostHandler = 0;
    int m_bufferCount;

    // Guards the handlers against the removal callback and the grab thread.
    mutable std::mutex m_handlersMutex;
    ConfigurationEventHandler* m_configuration = nullptr;
    ImageEventHandler* m_imageHandler = nullptr;

    bool m_open = false;
    std::atomic<bool> m_grabbing{false};
    std::atomic<bool> m_stopGrab{false};
    std::atomic<bool> m_removed{false};
    ArvStream* m_stream = nullptr;
    std::thread m_grabThread;
    // Rows of a padded buffer, laid one after another; reused between frames.
    std::vector<unsigned char> m_compact;
};

} // namespace zv::devices::sdk
