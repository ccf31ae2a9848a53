#include <hardware/camera/sdk/SimulatedCameraSdk.h>

#include <algorithm>
#include <sstream>

namespace zv::devices::sdk {

namespace {

enum Kind
{
    Enumeration,
    Integer,
    Float,
    Boolean,
};

const char* kindName(int kind)
{
    static const char* names[] = {"enumeration", "integer", "float", "boolean"};
    return names[kind];
}

std::string text(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

struct SimulatedCamera::Node
{
    int kind = Integer;
    std::vector<std::string> entries;
    std::string entry;
    std::int64_t integer = 0;
    std::int64_t integerMinimum = 0;
    std::int64_t integerMaximum = 0;
    double real = 0.0;
    double realMinimum = 0.0;
    double realMaximum = 0.0;
    bool boolean = false;
    bool writable = true;
};

SimulatedCamera::SimulatedCamera(const SimulatedCameraOptions& options) : m_options(options)
{
    auto enumeration = [this](const std::string& name, std::vector<std::string> entries) {
        Node node;
        node.kind = Enumeration;
        node.entry = entries.front();
        node.entries = std::move(entries);
        m_nodes[name] = node;
    };
    auto integer = [this](const std::string& name, std::int64_t value, std::int64_t minimum, std::int64_t maximum,
                          bool writable) {
        Node node;
        node.kind = Integer;
        node.integer = value;
        node.integerMinimum = minimum;
        node.integerMaximum = maximum;
        node.writable = writable;
        m_nodes[name] = node;
    };
    auto real = [this](const std::string& name, double value, double minimum, double maximum) {
        Node node;
        node.kind = Float;
        node.real = value;
        node.realMinimum = minimum;
        node.realMaximum = maximum;
        m_nodes[name] = node;
    };
    auto boolean = [this](const std::string& name) {
        Node node;
        node.kind = Boolean;
        m_nodes[name] = node;
    };
    enumeration("LineSelector", {"Line1", "Line2", "Line3", "Line4"});
    enumeration("LineSource", {"Off", "ExposureActive", "FrameTriggerWait"});
    enumeration("TriggerSelector", {"FrameBurstStart", "FrameStart"});
    enumeration("TriggerMode", {"Off", "On"});
    enumeration("TriggerSource", {"Software", "Line1", "Line3", "Line4"});
    enumeration("TriggerActivation", {"RisingEdge", "FallingEdge"});
    enumeration("ExposureMode", {"Timed", "TriggerWidth"});
    enumeration("AcquisitionMode", {"SingleFrame", "Continuous"});
    integer("BinningHorizontal", 1, 1, 4, true);
    integer("BinningVertical", 1, 1, 4, true);
    integer("HeightMax", options.heightMax, options.heightMax, options.heightMax, false);
    integer("WidthMax", options.widthMax, options.widthMax, options.widthMax, false);
    integer("Height", options.heightMax, 1, options.heightMax, true);
    integer("Width", options.widthMax, 1, options.widthMax, true);
    real("ExposureTime", 5000.0, options.exposureMinimum, options.exposureMaximum);
    real("Gain", options.gainMinimum, options.gainMinimum, options.gainMaximum);
    boolean("CenterX");
    boolean("CenterY");
}

SimulatedCamera::~SimulatedCamera()
{
    stopGrabThread();
}

void SimulatedCamera::registerConfiguration(ConfigurationEventHandler* handler)
{
    std::lock_guard lock(m_mutex);
    m_configuration = handler;
}

void SimulatedCamera::registerImageEventHandler(ImageEventHandler* handler)
{
    std::lock_guard lock(m_mutex);
    m_imageHandler = handler;
}

void SimulatedCamera::open()
{
    std::lock_guard lock(m_mutex);
    checkUsable();
    // The standard continuous-acquisition configuration applied while opening.
    m_nodes["TriggerMode"].entry = "Off";
    m_nodes["AcquisitionMode"].entry = "Continuous";
    m_open = true;
}

void SimulatedCamera::close()
{
    stopGrabThread();
    std::lock_guard lock(m_mutex);
    checkUsable();
    m_open = false;
}

bool SimulatedCamera::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

std::string SimulatedCamera::modelName() const
{
    return m_options.modelName;
}

void SimulatedCamera::startGrabbing()
{
    ConfigurationEventHandler* configuration = nullptr;
    {
        std::lock_guard lock(m_mutex);
        checkUsable();
        if (!m_open)
            throw SdkException("The camera is not open.");
        if (m_grabbing)
            return;
        m_grabbing = true;
        m_stopGrab = false;
        m_pendingPulses = 0;
        configuration = m_configuration;
        m_grabThread = std::thread([this] { grabLoop(); });
    }
    if (configuration)
        configuration->onGrabStarted();
}

void SimulatedCamera::stopGrabbing()
{
    ConfigurationEventHandler* configuration = nullptr;
    {
        std::lock_guard lock(m_mutex);
        checkUsable();
        if (!m_grabbing)
            return;
        configuration = m_configuration;
    }
    stopGrabThread();
    if (configuration)
        configuration->onGrabStopped();
}

bool SimulatedCamera::isGrabbing() const
{
    std::lock_guard lock(m_mutex);
    checkUsable();
    return m_grabbing;
}

void SimulatedCamera::stopGrabThread()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopGrab = true;
        m_grabbing = false;
        thread = std::move(m_grabThread);
    }
    m_wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void SimulatedCamera::grabLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopGrab || m_pendingPulses > 0; });
        if (m_stopGrab)
            return;
        --m_pendingPulses;
        const auto height = static_cast<int>(m_nodes["Height"].integer);
        const auto width = static_cast<int>(m_nodes["Width"].integer);
        const std::size_t size = static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
        if (m_pattern.size() != size) {
            m_pattern.resize(size);
            for (std::size_t i = 0; i < size; ++i)
                m_pattern[i] = static_cast<unsigned char>((i * 7 + i / 13) & 0xff);
        }
        // The pattern of the window, with the frame number in its first bytes.
        std::vector<unsigned char> buffer = m_pattern;
        const std::uint32_t number = ++m_frameNumber;
        for (std::size_t i = 0; i < std::min<std::size_t>(size, 4); ++i)
            buffer[i] = static_cast<unsigned char>(number >> (8 * i));
        if (m_options.keepDeliveredFrames)
            m_delivered.push_back(buffer);
        ImageEventHandler* handler = m_imageHandler;
        lock.unlock();
        if (handler) {
            GrabResult result;
            result.succeeded = true;
            result.buffer = buffer.data();
            result.width = width;
            result.height = height;
            handler->onImageGrabbed(&result);
        }
        lock.lock();
    }
}

bool SimulatedCamera::pulseTrigger()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_grabbing || m_removed || m_nodes["TriggerSource"].entry != "Line3")
            return false;
        ++m_pendingPulses;
    }
    m_wake.notify_all();
    return true;
}

std::vector<std::vector<unsigned char>> SimulatedCamera::deliveredFrames() const
{
    std::lock_guard lock(m_mutex);
    return m_delivered;
}

std::vector<std::string> SimulatedCamera::writeLog() const
{
    std::lock_guard lock(m_mutex);
    return m_writeLog;
}

void SimulatedCamera::clearWriteLog()
{
    std::lock_guard lock(m_mutex);
    m_writeLog.clear();
}

void SimulatedCamera::removeNode(const std::string& node)
{
    std::lock_guard lock(m_mutex);
    m_nodes.erase(node);
}

void SimulatedCamera::injectRemoval()
{
    ConfigurationEventHandler* configuration = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_removed = true;
        configuration = m_configuration;
    }
    stopGrabThread();
    if (configuration) {
        std::thread notifier([configuration] { configuration->onCameraDeviceRemoved(); });
        notifier.join();
    }
}

void SimulatedCamera::failNextWrite(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_pendingFailure = text;
}

void SimulatedCamera::checkUsable() const
{
    if (m_removed)
        throw SdkException("The device has been removed from the PC.");
}

void SimulatedCamera::throwPendingFailure()
{
    if (!m_pendingFailure.empty()) {
        const std::string text = std::move(m_pendingFailure);
        m_pendingFailure.clear();
        throw SdkException(text);
    }
}

SimulatedCamera::Node& SimulatedCamera::node(const std::string& name, int kind)
{
    checkUsable();
    const auto found = m_nodes.find(name);
    if (found == m_nodes.end())
        throw SdkException("Node not existing: " + name);
    if (found->second.kind != kind)
        throw SdkException("Node " + name + " is not of type " + kindName(kind));
    return found->second;
}

void SimulatedCamera::logWrite(const std::string& name, const std::string& value)
{
    m_writeLog.push_back(name + "=" + value);
}

bool SimulatedCamera::isEntryAvailable(const std::string& name, const std::string& entry)
{
    std::lock_guard lock(m_mutex);
    const auto& entries = node(name, Enumeration).entries;
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

void SimulatedCamera::setEnumeration(const std::string& name, const std::string& entry)
{
    std::lock_guard lock(m_mutex);
    Node& target = node(name, Enumeration);
    throwPendingFailure();
    if (std::find(target.entries.begin(), target.entries.end(), entry) == target.entries.end())
        throw SdkException("Entry " + entry + " not available in node " + name);
    target.entry = entry;
    logWrite(name, entry);
}

std::string SimulatedCamera::enumerationValue(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    return node(name, Enumeration).entry;
}

std::int64_t SimulatedCamera::integerValue(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    return node(name, Integer).integer;
}

void SimulatedCamera::setInteger(const std::string& name, std::int64_t value)
{
    std::lock_guard lock(m_mutex);
    Node& target = node(name, Integer);
    throwPendingFailure();
    if (!target.writable)
        throw SdkException("Node " + name + " is not writable");
    if (value < target.integerMinimum || value > target.integerMaximum)
        throw SdkException("Value " + std::to_string(value) + " out of range for node " + name);
    target.integer = value;
    logWrite(name, std::to_string(value));
}

bool SimulatedCamera::hasFloat(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    checkUsable();
    const auto found = m_nodes.find(name);
    return found != m_nodes.end() && found->second.kind == Float;
}

double SimulatedCamera::floatMinimum(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    return node(name, Float).realMinimum;
}

double SimulatedCamera::floatMaximum(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    return node(name, Float).realMaximum;
}

double SimulatedCamera::floatValue(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    return node(name, Float).real;
}

void SimulatedCamera::setFloat(const std::string& name, double value)
{
    std::lock_guard lock(m_mutex);
    Node& target = node(name, Float);
    throwPendingFailure();
    if (value < target.realMinimum || value > target.realMaximum)
        throw SdkException("Value " + text(value) + " out of range for node " + name);
    target.real = value;
    logWrite(name, text(value));
}

void SimulatedCamera::setBoolean(const std::string& name, bool value)
{
    std::lock_guard lock(m_mutex);
    node(name, Boolean).boolean = value;
    logWrite(name, value ? "true" : "false");
}

SimulatedCameraSdk::SimulatedCameraSdk(SimulatedCameraOptions options) : m_options(std::move(options)) {}

SimulatedCameraSdk::~SimulatedCameraSdk() = default;

void SimulatedCameraSdk::initialize()
{
    std::lock_guard lock(m_mutex);
    ++m_initializeCount;
}

void SimulatedCameraSdk::terminate()
{
    std::lock_guard lock(m_mutex);
    ++m_terminateCount;
}

std::size_t SimulatedCameraSdk::enumerateDevices()
{
    std::lock_guard lock(m_mutex);
    return m_attached ? 1 : 0;
}

std::shared_ptr<ISdkCamera> SimulatedCameraSdk::createFirstDevice()
{
    std::lock_guard lock(m_mutex);
    if (!m_attached)
        throw SdkException("No device is available or no device contains the provided device info properties.");
    if (!m_creationError.empty())
        throw SdkException(m_creationError);
    m_camera = std::make_shared<SimulatedCamera>(m_options);
    return m_camera;
}

void SimulatedCameraSdk::setAttached(bool attached)
{
    std::lock_guard lock(m_mutex);
    m_attached = attached;
}

void SimulatedCameraSdk::setCreationError(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_creationError = text;
}

void SimulatedCameraSdk::setModelName(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    m_options.modelName = name;
}

std::shared_ptr<SimulatedCamera> SimulatedCameraSdk::camera() const
{
    std::lock_guard lock(m_mutex);
    return m_camera;
}

int SimulatedCameraSdk::initializeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_initializeCount;
}

int SimulatedCameraSdk::terminateCount() const
{
    std::lock_guard lock(m_mutex);
    return m_terminateCount;
}

} // namespace zv::devices::sdk
