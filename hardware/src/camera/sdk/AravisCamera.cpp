#include "AravisCamera.h"

#include <cstdio>
#include <cstring>

namespace zv::devices::sdk {

namespace {

std::mutex& aravisMutex()
{
    static std::mutex mutex;
    return mutex;
}

int& aravisUsers()
{
    static int users = 0;
    return users;
}

// Aravis's own wording of each buffer status (its documentation of ArvBufferStatus).
const char* statusText(ArvBufferStatus status)
{
    switch (status) {
    case ARV_BUFFER_STATUS_SUCCESS:
        return "the buffer contains a valid image";
    case ARV_BUFFER_STATUS_CLEARED:
        return "the buffer is cleared";
    case ARV_BUFFER_STATUS_TIMEOUT:
        return "timeout was reached before all packets are received";
    case ARV_BUFFER_STATUS_MISSING_PACKETS:
        return "stream has missing packets";
    case ARV_BUFFER_STATUS_WRONG_PACKET_ID:
        return "stream has packet with wrong id";
    case ARV_BUFFER_STATUS_SIZE_MISMATCH:
        return "the received image didn't fit in the buffer data space";
    case ARV_BUFFER_STATUS_FILLING:
        return "the image is currently being filled";
    case ARV_BUFFER_STATUS_ABORTED:
        return "the filling was aborted before completion";
    default:
        return "unknown status";
    }
}

// A stream wait short enough that stopping a grab never waits long for the thread.
constexpr guint64 POP_TIMEOUT_US = 50000;

} // namespace

void acquireAravis()
{
    const std::lock_guard lock(aravisMutex());
    ++aravisUsers();
}

void releaseAravis()
{
    const std::lock_guard lock(aravisMutex());
    if (aravisUsers() > 0 && --aravisUsers() == 0)
        arv_shutdown();
}

void throwOnError(GError* error)
{
    if (!error)
        return;
    const std::string text = error->message ? error->message : "Aravis error";
    g_error_free(error);
    throw SdkException(text);
}

AravisCamera::AravisCamera(const char* deviceId, int bufferCount) : m_bufferCount(bufferCount < 1 ? 1 : bufferCount)
{
    GError* error = nullptr;
    m_camera = arv_camera_new(deviceId, &error);
    if (!m_camera)
        throwOnError(error ? error : g_error_new_literal(ARV_DEVICE_ERROR, 0, "No supported device found"));
    if (error)
        g_error_free(error);
    acquireAravis();
    m_device = arv_camera_get_device(m_camera);
    // Writes outside a node's limits are refused by Aravis, with its text, as verified writes.
    arv_device_set_range_check_policy(m_device, ARV_RANGE_CHECK_POLICY_ENABLE);
    m_controlLostHandler = g_signal_connect(m_device, "control-lost", G_CALLBACK(&AravisCamera::controlLost), this);
}

AravisCamera::~AravisCamera()
{
    g_signal_handler_disconnect(m_device, m_controlLostHandler);
    {
        // A removal callback in progress ends before this object does.
        const std::lock_guard lock(m_handlersMutex);
        m_configuration = nullptr;
        m_imageHandler = nullptr;
    }
    if (m_grabbing && !m_removed) {
        GError* error = nullptr;
        arv_camera_stop_acquisition(m_camera, &error);
        if (error)
            g_error_free(error);
    }
    endGrab();
    g_object_unref(m_camera);
    releaseAravis();
}

void AravisCamera::controlLost(ArvDevice*, gpointer self)
{
    static_cast<AravisCamera*>(self)->reportRemoval();
}

void AravisCamera::reportRemoval()
{
    if (m_removed.exchange(true))
        return;
    const std::lock_guard lock(m_handlersMutex);
    if (m_configuration)
        m_configuration->onCameraDeviceRemoved();
}

void AravisCamera::registerConfiguration(ConfigurationEventHandler* handler)
{
    const std::lock_guard lock(m_handlersMutex);
    m_configuration = handler;
}

void AravisCamera::registerImageEventHandler(ImageEventHandler* handler)
{
    const std::lock_guard lock(m_handlersMutex);
    m_imageHandler = handler;
}

void AravisCamera::open()
{
    // The continuous-acquisition configuration: every trigger off, acquisition continuous.
    if (arv_device_get_feature(m_device, "TriggerSelector") && arv_device_get_feature(m_device, "TriggerMode")) {
        GError* error = nullptr;
        guint count = 0;
        const char** selectors =
            arv_device_dup_available_enumeration_feature_values_as_strings(m_device, "TriggerSelector", &count, &error);
        throwOnError(error);
        const std::vector<std::string> names(selectors, selectors + count);
        g_free(selectors);
        for (const auto& selector : names) {
            setEnumeration("TriggerSelector", selector);
            setEnumeration("TriggerMode", "Off");
        }
    }
    if (arv_device_get_feature(m_device, "AcquisitionMode"))
        setEnumeration("AcquisitionMode", "Continuous");
    // The largest packet the path to a GigE camera carries.
    if (arv_camera_is_gv_device(m_camera)) {
        GError* error = nullptr;
        arv_camera_gv_auto_packet_size(m_camera, &error);
        throwOnError(error);
    }
    m_open = true;
}

void AravisCamera::close()
{
    try {
        stopGrabbing();
    } catch (...) {
        m_open = false;
        throw;
    }
    m_open = false;
}

bool AravisCamera::isOpen() const
{
    return m_open;
}

std::string AravisCamera::modelName() const
{
    GError* error = nullptr;
    const char* name = arv_camera_get_model_name(m_camera, &error);
    throwOnError(error);
    return name ? name : "";
}

void AravisCamera::startGrabbing()
{
    if (m_grabbing)
        return;
    if (!m_open)
        throw SdkException("The camera is not open.");
    GError* error = nullptr;
    ArvStream* stream = arv_camera_create_stream(m_camera, nullptr, nullptr, &error);
    throwOnError(error);
    if (!stream)
        throw SdkException("The camera has no stream.");
    const guint payload = arv_camera_get_payload(m_camera, &error);
    if (!error) {
        for (int i = 0; i < m_bufferCount; ++i)
            arv_stream_push_buffer(stream, arv_buffer_new_allocate(payload));
        arv_camera_start_acquisition(m_camera, &error);
    }
    if (error) {
        g_object_unref(stream);
        throwOnError(error);
    }
    m_stream = stream;
    m_stopGrab = false;
    m_grabbing = true;
    m_grabThread = std::thread([this, stream] { grabLoop(stream); });
    ConfigurationEventHandler* configuration = nullptr;
    {
        const std::lock_guard lock(m_handlersMutex);
        configuration = m_configuration;
    }
    if (configuration)
        configuration->onGrabStarted();
}

void AravisCamera::stopGrabbing()
{
    if (!m_grabbing)
        return;
    GError* error = nullptr;
    // A camera that is gone cannot be told; its stream is ended here all the same.
    if (!m_removed)
        arv_camera_stop_acquisition(m_camera, &error);
    endGrab();
    ConfigurationEventHandler* configuration = nullptr;
    {
        const std::lock_guard lock(m_handlersMutex);
        configuration = m_configuration;
    }
    if (configuration)
        configuration->onGrabStopped();
    throwOnError(error);
}

void AravisCamera::endGrab()
{
    m_stopGrab = true;
    if (m_grabThread.joinable())
        m_grabThread.join();
    if (m_stream) {
        // The stream frees the buffers of its pool with it.
        g_object_unref(m_stream);
        m_stream = nullptr;
    }
    m_grabbing = false;
}

bool AravisCamera::isGrabbing() const
{
    return m_grabbing;
}

void AravisCamera::grabLoop(ArvStream* stream)
{
    while (!m_stopGrab) {
        ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, POP_TIMEOUT_US);
        if (!buffer)
            continue;
        deliver(buffer);
        arv_stream_push_buffer(stream, buffer);
    }
}

void AravisCamera::deliver(ArvBuffer* buffer)
{
    GrabResult result;
    result.systemTimestampNs = arv_buffer_get_system_timestamp(buffer);
    const ArvBufferStatus status = arv_buffer_get_status(buffer);
    if (status != ARV_BUFFER_STATUS_SUCCESS) {
        result.errorCode = status;
        result.errorDescription = statusText(status);
    } else if (const ArvPixelFormat format = arv_buffer_get_image_pixel_format(buffer);
               arv_buffer_get_image_data(buffer, nullptr) && ARV_PIXEL_FORMAT_BIT_PER_PIXEL(format) != 8) {
        // The binding takes one byte per pixel only.
        char text[96];
        std::snprintf(text, sizeof text, "Pixel format 0x%08x is not one byte per pixel",
                      static_cast<unsigned>(format));
        result.errorCode = static_cast<std::int32_t>(format);
        result.errorDescription = text;
    } else {
        std::size_t size = 0;
        const auto* data = static_cast<const unsigned char*>(arv_buffer_get_image_data(buffer, &size));
        const int width = arv_buffer_get_image_width(buffer);
        const int height = arv_buffer_get_image_height(buffer);
        gint paddingX = 0;
        gint paddingY = 0;
        arv_buffer_get_image_padding(buffer, &paddingX, &paddingY);
        result.succeeded = true;
        if (data && width > 0 && height > 0 && paddingX >= 0) {
            const std::size_t w = static_cast<std::size_t>(width);
            const std::size_t h = static_cast<std::size_t>(height);
            const std::size_t stride = w + static_cast<std::size_t>(paddingX);
            // The camera's own figures are outside input: the image must lie inside its buffer.
            if (stride * (h - 1) + w > size) {
                result.succeeded = false;
                result.errorCode = ARV_BUFFER_STATUS_SIZE_MISMATCH;
                result.errorDescription = statusText(ARV_BUFFER_STATUS_SIZE_MISMATCH);
            } else {
                if (stride == w) {
                    result.buffer = data;
                } else {
                    m_compact.resize(w * h);
                    for (std::size_t row = 0; row < h; ++row)
                        std::memcpy(m_compact.data() + row * w, data + row * stride, w);
                    result.buffer = m_compact.data();
                }
                result.width = width;
                result.height = height;
            }
        }
    }
    ImageEventHandler* handler = nullptr;
    {
        const std::lock_guard lock(m_handlersMutex);
        handler = m_imageHandler;
    }
    if (handler)
        handler->onImageGrabbed(&result);
}

void AravisCamera::requireNode(const std::string& node) const
{
    if (arv_device_get_feature(m_device, node.c_str()))
        return;
    // Aravis's own text for a feature the camera lacks.
    GError* error = nullptr;
    arv_device_get_integer_feature_value(m_device, node.c_str(), &error);
    throwOnError(error);
    throw SdkException("[" + node + "] Not found");
}

bool AravisCamera::isEntryAvailable(const std::string& node, const std::string& entry)
{
    requireNode(node);
    GError* error = nullptr;
    const bool available = arv_device_is_enumeration_entry_available(m_device, node.c_str(), entry.c_str(), &error);
    throwOnError(error);
    return available;
}

void AravisCamera::setEnumeration(const std::string& node, const std::string& entry)
{
    requireNode(node);
    GError* error = nullptr;
    arv_device_set_string_feature_value(m_device, node.c_str(), entry.c_str(), &error);
    throwOnError(error);
}

std::string AravisCamera::enumerationValue(const std::string& node)
{
    requireNode(node);
    GError* error = nullptr;
    const char* value = arv_device_get_string_feature_value(m_device, node.c_str(), &error);
    throwOnError(error);
    return value ? value : "";
}

std::int64_t AravisCamera::integerValue(const std::string& node)
{
    requireNode(node);
    GError* error = nullptr;
    const gint64 value = arv_device_get_integer_feature_value(m_device, node.c_str(), &error);
    throwOnError(error);
    return value;
}

void AravisCamera::setInteger(const std::string& node, std::int64_t value)
{
    requireNode(node);
    GError* error = nullptr;
    arv_device_set_integer_feature_value(m_device, node.c_str(), value, &error);
    throwOnError(error);
    const std::int64_t stored = integerValue(node);
    if (stored != value)
        throw SdkException("[" + node + "] Value '" + std::to_string(value) + "' written, '" + std::to_string(stored)
                           + "' read back");
}

bool AravisCamera::hasFloat(const std::string& node)
{
    ArvGcNode* feature = arv_device_get_feature(m_device, node.c_str());
    return feature && ARV_IS_GC_FLOAT(feature);
}

std::pair<double, double> AravisCamera::floatBounds(const std::string& node)
{
    requireNode(node);
    GError* error = nullptr;
    double minimum = 0.0;
    double maximum = 0.0;
    arv_device_get_float_feature_bounds(m_device, node.c_str(), &minimum, &maximum, &error);
    throwOnError(error);
    return {minimum, maximum};
}

double AravisCamera::floatMinimum(const std::string& node)
{
    return floatBounds(node).first;
}

double AravisCamera::floatMaximum(const std::string& node)
{
    return floatBounds(node).second;
}

double AravisCamera::floatValue(const std::string& node)
{
    requireNode(node);
    GError* error = nullptr;
    const double value = arv_device_get_float_feature_value(m_device, node.c_str(), &error);
    throwOnError(error);
    return value;
}

void AravisCamera::setFloat(const std::string& node, double value)
{
    requireNode(node);
    GError* error = nullptr;
    arv_device_set_float_feature_value(m_device, node.c_str(), value, &error);
    throwOnError(error);
}

void AravisCamera::setBoolean(const std::string& node, bool value)
{
    requireNode(node);
    GError* error = nullptr;
    arv_device_set_boolean_feature_value(m_device, node.c_str(), value ? TRUE : FALSE, &error);
    throwOnError(error);
}

} // namespace zv::devices::sdk
