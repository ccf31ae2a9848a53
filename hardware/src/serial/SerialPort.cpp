#include "hardware/serial/SerialPort.h"

#include "hardware/serial/LineSplitter.h"
#include "hardware/serial/SystemPorts.h"

#include <logging/Logger.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/write.hpp>

#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace asio = boost::asio;

namespace zv::devices {

namespace {

constexpr std::size_t PILING_UP_LIMIT = 10;
constexpr std::chrono::milliseconds STOP_DRAIN_LIMIT{500};

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

} // namespace

class SerialPortImpl
{
public:
    SerialPortImpl(int portNumber, const SerialPortOptions& options, const LineHandler& lineHandler,
                   const LossHandler& lossHandler)
        : m_portName(serialPortDevicePath(portNumber)), m_options(options), m_splitter(options.receiveTerminator),
          m_lineHandler(lineHandler), m_lossHandler(lossHandler)
    {
    }

    ~SerialPortImpl() { stopPort(); }

    bool open();
    bool write(const std::string& line);

private:
    void applySettings();
    void startRead();
    void onRead(const boost::system::error_code& error, std::size_t size);
    void sendNext();
    void onWritten(const boost::system::error_code& error);
    void stopPort() noexcept;
    void reportLoss();

    std::string m_portName;
    SerialPortOptions m_options;

    asio::io_context m_io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::mutex m_portMutex;
    std::unique_ptr<asio::serial_port> m_port;

    std::mutex m_stopMutex;
    bool m_stopping = false;

    std::mutex m_writeMutex;
    std::condition_variable m_writeDrained;
    std::deque<std::string> m_writeQueue;
    bool m_writing = false;
    std::string m_currentWrite;

    std::array<char, 4096> m_readChunk{};
    LineSplitter m_splitter;
    std::thread m_ioThread;

    LineHandler m_lineHandler;
    LossHandler m_lossHandler;
};

bool SerialPortImpl::open()
{
    const std::lock_guard lock(m_portMutex);
    if (m_port) {
        log()->error("{}:{} port is already opened...", ZV_HERE);
        return false;
    }
    if (m_portName.empty()) {
        log()->error("{}:{} Empty port name!", ZV_HERE);
        return false;
    }
    auto port = std::make_unique<asio::serial_port>(m_io);
    boost::system::error_code error;
    port->open(m_portName, error);
    if (error) {
        log()->error("{}:{} Error opening serial port: {}, error code: {}", ZV_HERE, m_portName, error.message());
        return false;
    }
    // No sharing: a second opener of the device is refused.
    ::ioctl(port->native_handle(), TIOCEXCL);
    m_port = std::move(port);
    try {
        applySettings();
    } catch (const boost::system::system_error& failure) {
        log()->error("{}:{} Error configuring serial port: {}, error: {}", ZV_HERE, m_portName, failure.what());
        boost::system::error_code ignored;
        m_port->close(ignored);
        m_port.reset();
        return false;
    }
    startRead();
    log()->debug("{}:{} started asynchronous read.", ZV_HERE);
    m_work.emplace(m_io.get_executor());
    m_ioThread = std::thread([this] { m_io.run(); });
    return true;
}

void SerialPortImpl::applySettings()
{
    using asio::serial_port_base;
    m_port->set_option(serial_port_base::baud_rate(static_cast<unsigned>(m_options.baudRate)));
    m_port->set_option(serial_port_base::character_size(static_cast<unsigned>(m_options.characterSize)));
    m_port->set_option(serial_port_base::stop_bits(m_options.stopBits == 2   ? serial_port_base::stop_bits::two
                                                   : m_options.stopBits == 1 ? serial_port_base::stop_bits::onepointfive
                                                                             : serial_port_base::stop_bits::one));
    m_port->set_option(serial_port_base::parity(m_options.parity == 1   ? serial_port_base::parity::odd
                                                : m_options.parity == 2 ? serial_port_base::parity::even
                                                                        : serial_port_base::parity::none));
    m_port->set_option(
        serial_port_base::flow_control(m_options.flowControl == 1   ? serial_port_base::flow_control::software
                                       : m_options.flowControl == 2 ? serial_port_base::flow_control::hardware
                                                                    : serial_port_base::flow_control::none));
}

void SerialPortImpl::startRead()
{
    m_port->async_read_some(asio::buffer(m_readChunk),
                            [this](const boost::system::error_code& error, std::size_t size) { onRead(error, size); });
}

void SerialPortImpl::reportLoss()
{
    if (m_lossHandler)
        m_lossHandler();
}

void SerialPortImpl::onRead(const boost::system::error_code& error, std::size_t size)
{
    if (error) {
        if (error == asio::error::operation_aborted)
            return;
        log()->error("{}:{} SerialPort::listen: \"{}\".", ZV_HERE, error.message());
        reportLoss();
        return;
    }
    const bool withinCap = m_splitter.feed(m_readChunk.data(), size, [this](const std::string& line) {
        if (!m_lineHandler)
            return;
        try {
            m_lineHandler(line);
        } catch (const std::exception& failure) {
            log()->error("{}:{} Line handler failed on \"{}\": {}", ZV_HERE, line, failure.what());
        }
    });
    if (!withinCap) {
        log()->error("{}:{} More than {} bytes without a line end on {}: the line is dropped.", ZV_HERE,
                     LineSplitter::DEFAULT_CAPACITY, m_portName);
        reportLoss();
        return;
    }
    {
        const std::lock_guard stopLock(m_stopMutex);
        if (m_stopping)
            return;
    }
    const std::lock_guard lock(m_portMutex);
    if (m_port)
        startRead();
}

bool SerialPortImpl::write(const std::string& line)
{
    {
        const std::lock_guard lock(m_portMutex);
        if (!m_port || !m_port->is_open())
            return false;
    }
    if (line.empty())
        return true;
    {
        const std::lock_guard lock(m_stopMutex);
        if (m_stopping) {
            log()->debug("{}:{} Skip writing \"{}\".", ZV_HERE, line);
            return true;
        }
    }
    bool start = false;
    {
        const std::lock_guard lock(m_writeMutex);
        m_writeQueue.push_back(line);
        if (m_writeQueue.size() > PILING_UP_LIMIT)
            log()->warn("{}:{} Messages to be sent are piling up", ZV_HERE);
        start = !m_writing;
        m_writing = true;
    }
    if (start)
        sendNext();
    return true;
}

void SerialPortImpl::sendNext()
{
    {
        const std::lock_guard lock(m_writeMutex);
        if (m_writeQueue.empty()) {
            m_writing = false;
            m_writeDrained.notify_all();
            return;
        }
        m_currentWrite = std::move(m_writeQueue.front());
        m_writeQueue.pop_front();
        if (m_writeQueue.empty())
            m_writeDrained.notify_all();
    }
    m_currentWrite += m_options.sendTerminator;
    const std::lock_guard lock(m_portMutex);
    if (!m_port)
        return;
    asio::async_write(*m_port, asio::buffer(m_currentWrite),
                      [this](const boost::system::error_code& error, std::size_t) { onWritten(error); });
}

void SerialPortImpl::onWritten(const boost::system::error_code& error)
{
    if (error) {
        if (error == asio::error::operation_aborted)
            return;
        log()->error("{}:{} SerialPort::sendNext: \"{}\".", ZV_HERE, error.message());
        reportLoss();
        return;
    }
    sendNext();
}

void SerialPortImpl::stopPort() noexcept
{
    try {
        log()->debug("{}:{} Stopping: Serial port {}", ZV_HERE, m_portName);
        {
            const std::lock_guard lock(m_stopMutex);
            m_stopping = true;
        }
        {
            // Queued lines get a short grace to leave; what is still queued then is dropped.
            std::unique_lock lock(m_writeMutex);
            m_writeDrained.wait_for(lock, STOP_DRAIN_LIMIT, [this] { return m_writeQueue.empty(); });
        }
        m_work.reset();
        m_io.stop();
        if (m_ioThread.joinable())
            m_ioThread.join();
        const std::lock_guard lock(m_portMutex);
        if (m_port) {
            boost::system::error_code ignored;
            m_port->cancel(ignored);
            if (m_port->is_open())
                ::tcflush(m_port->native_handle(), TCIOFLUSH);
            m_port->close(ignored);
            m_port.reset();
        }
    } catch (...) {
        // Stopping runs in a destructor: the port is released whatever failed.
    }
}

SerialPort::SerialPort(int portNumber, const SerialPortOptions& options, const LineHandler& lineHandler,
                       const LossHandler& lossHandler)
    : m_impl(std::make_unique<SerialPortImpl>(portNumber, options, lineHandler, lossHandler))
{
}

SerialPort::~SerialPort() = default;

bool SerialPort::open()
{
    return m_impl->open();
}

bool SerialPort::write(const std::string& line)
{
    return m_impl->write(line);
}

} // namespace zv::devices
