#pragma once

// The camera maker's SDK as the camera binding uses it: library initialisation, the first USB
// camera, its node map, and grabbing on the SDK's own grab thread with two event handlers. The
// binding is written against this interface only; a back-end over the real SDK, or the simulated
// camera, implements it.
//
// Threads: the library and camera calls come from the device thread. The image handler runs on
// the camera's grab thread; the removal callback on a thread of the SDK's own; the grab-started
// and grab-stopped callbacks inside startGrabbing and stopGrabbing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace zv::devices::sdk {

/// Every failure of an SDK call; what() is the SDK's own text.
class SdkException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Opening, capture start and stop, and removal of the camera.
class ConfigurationEventHandler
{
public:
    virtual ~ConfigurationEventHandler() = default;
    virtual void onGrabStarted() = 0;
    virtual void onGrabStopped() = 0;
    virtual void onCameraDeviceRemoved() = 0;
};

/// One grabbed buffer, valid during the image callback only.
struct GrabResult
{
    bool succeeded = false;
    std::int32_t errorCode = 0;
    std::string errorDescription;
    /// One byte per pixel, rows one after another; null when the SDK has no buffer.
    const unsigned char* buffer = nullptr;
    int width = 0;
    int height = 0;
    /// When the host began to receive the frame, in nanoseconds of the system clock (0: unknown).
    std::uint64_t systemTimestampNs = 0;
};

class ImageEventHandler
{
public:
    virtual ~ImageEventHandler() = default;
    /// result is null for an invalid grab result.
    virtual void onImageGrabbed(const GrabResult* result) = 0;
};

/// The camera's parameters by name. A node the camera lacks makes every call on it throw, except
/// the has... questions.
class INodeMap
{
public:
    virtual ~INodeMap() = default;

    /// Enumeration nodes.
    virtual bool isEntryAvailable(const std::string& node, const std::string& entry) = 0;
    virtual void setEnumeration(const std::string& node, const std::string& entry) = 0;
    virtual std::string enumerationValue(const std::string& node) = 0;

    /// Integer nodes; writes are verified (a value outside the range throws).
    virtual std::int64_t integerValue(const std::string& node) = 0;
    virtual void setInteger(const std::string& node, std::int64_t value) = 0;

    /// Float nodes.
    virtual bool hasFloat(const std::string& node) = 0;
    virtual double floatMinimum(const std::string& node) = 0;
    virtual double floatMaximum(const std::string& node) = 0;
    virtual double floatValue(const std::string& node) = 0;
    virtual void setFloat(const std::string& node, double value) = 0;

    /// Boolean nodes.
    virtual void setBoolean(const std::string& node, bool value) = 0;
};

/// One opened USB camera.
class ISdkCamera
{
public:
    virtual ~ISdkCamera() = default;

    /// Replaces the standard configuration: applied on open, told of grab start, stop and removal.
    virtual void registerConfiguration(ConfigurationEventHandler* handler) = 0;
    virtual void registerImageEventHandler(ImageEventHandler* handler) = 0;

    /// Applies the continuous-acquisition configuration (all triggers off, "AcquisitionMode"
    /// "Continuous").
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual std::string modelName() const = 0;
    virtual INodeMap& nodeMap() = 0;

    /// One by one, on the camera's own grab thread; each frame needs a pulse on the trigger line.
    virtual void startGrabbing() = 0;
    virtual void stopGrabbing() = 0;
    virtual bool isGrabbing() const = 0;
};

/// The SDK library itself.
class ICameraSdk
{
public:
    virtual ~ICameraSdk() = default;

    virtual void initialize() = 0;
    virtual void terminate() = 0;
    /// The number of cameras attached.
    virtual std::size_t enumerateDevices() = 0;
    /// The first camera found; throws SdkException with the SDK's text when none can be created.
    virtual std::shared_ptr<ISdkCamera> createFirstDevice() = 0;
};

} // namespace zv::devices::sdk
