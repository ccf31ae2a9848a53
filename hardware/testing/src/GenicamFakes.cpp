#include "hardware/testing/GenicamFakes.h"

#include <testsupport/PeerProcess.h>

#include <arv.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zv::devices::testing {

namespace {

[[noreturn]] void refuse(const char* step)
{
    std::fprintf(stderr, "cannot isolate the network to the loopback (%s): %s\n", step, std::strerror(errno));
    std::exit(1);
}

bool writeFile(const char* path, const std::string& text)
{
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file.flush());
}

void replaceOnce(std::string& text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("the fake camera's description lacks: " + from);
    text.replace(at, from.size(), to);
}

// Standard names over the fake camera's registers, and scratch registers in its free memory for
// the line and centring settings it does not model.
const char* const INSTRUMENT_FEATURES = R"(
	<String Name="DeviceModelName" NameSpace="Standard">
		<Value>@MODEL@</Value>
	</String>

	<Integer Name="HeightMax" NameSpace="Standard">
		<pValue>SensorHeightRegister</pValue>
	</Integer>

	<Integer Name="WidthMax" NameSpace="Standard">
		<pValue>SensorWidthRegister</pValue>
	</Integer>

	<Float Name="ExposureTime" NameSpace="Standard">
		<pValue>ExposureTimeAbsConverter</pValue>
		<Min>10.0</Min>
		<Max>10000000.0</Max>
	</Float>

	<Float Name="Gain" NameSpace="Standard">
		<pValue>InstrumentGainConverter</pValue>
		<Min>0.0</Min>
		<Max>10.0</Max>
	</Float>

	<Converter Name="InstrumentGainConverter" NameSpace="Custom">
		<FormulaTo>FROM</FormulaTo>
		<FormulaFrom>TO</FormulaFrom>
		<pValue>GainRawRegister</pValue>
	</Converter>

	<Boolean Name="CenterX" NameSpace="Standard">
		<pValue>InstrumentCenterXRegister</pValue>
		<OnValue>1</OnValue>
		<OffValue>0</OffValue>
	</Boolean>

	<Boolean Name="CenterY" NameSpace="Standard">
		<pValue>InstrumentCenterYRegister</pValue>
		<OnValue>1</OnValue>
		<OffValue>0</OffValue>
	</Boolean>

	<Enumeration Name="LineSelector" NameSpace="Standard">
		<EnumEntry Name="Line1" NameSpace="Standard"><Value>0</Value></EnumEntry>
		<EnumEntry Name="Line2" NameSpace="Standard"><Value>1</Value></EnumEntry>
		<EnumEntry Name="Line3" NameSpace="Standard"><Value>2</Value></EnumEntry>
		<pValue>InstrumentLineSelectorRegister</pValue>
	</Enumeration>

	<Enumeration Name="LineSource" NameSpace="Standard">
		<EnumEntry Name="Off" NameSpace="Standard"><Value>0</Value></EnumEntry>
		<EnumEntry Name="ExposureActive" NameSpace="Standard"><Value>1</Value></EnumEntry>
		<pValue>InstrumentLineSourceRegister</pValue>
	</Enumeration>

	<Enumeration Name="ExposureMode" NameSpace="Standard">
		<EnumEntry Name="Timed" NameSpace="Standard"><Value>0</Value></EnumEntry>
		<EnumEntry Name="TriggerWidth" NameSpace="Standard"><Value>1</Value></EnumEntry>
		<pValue>InstrumentExposureModeRegister</pValue>
	</Enumeration>

	<IntReg Name="InstrumentCenterXRegister" NameSpace="Custom">
		<Address>0x8000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
		<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
	</IntReg>
	<IntReg Name="InstrumentCenterYRegister" NameSpace="Custom">
		<Address>0x8004</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
		<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
	</IntReg>
	<IntReg Name="InstrumentLineSelectorRegister" NameSpace="Custom">
		<Address>0x8008</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
		<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
	</IntReg>
	<IntReg Name="InstrumentLineSourceRegister" NameSpace="Custom">
		<Address>0x800c</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
		<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
	</IntReg>
	<IntReg Name="InstrumentExposureModeRegister" NameSpace="Custom">
		<Address>0x8010</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
		<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
	</IntReg>

</RegisterDescription>)";

} // namespace

void isolateNetworkToLoopback()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        // Without the right to make a network, a user namespace of our own grants it.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            refuse("unshare");
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")
            || !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            refuse("user map");
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        refuse("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        refuse("loopback flags");
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        refuse("loopback up");
    ::close(fd);
}

std::filesystem::path writeInstrumentCameraDescription(const std::filesystem::path& folder)
{
    ArvFakeCamera* fake = arv_fake_camera_new("DESCRIPTION");
    std::size_t size = 0;
    const char* xml = arv_fake_camera_get_genicam_xml(fake, &size);
    std::string text(xml, size);
    g_object_unref(fake);

    // The fake camera's own model name stays readable under another name.
    replaceOnce(text, "<StringReg Name=\"DeviceModelName\"", "<StringReg Name=\"FakeDeviceModelName\"");
    replaceOnce(text, "<pFeature>DeviceModelName</pFeature>", "<pFeature>FakeDeviceModelName</pFeature>");
    // The instrument's trigger input, which the fake camera fires at its trigger frequency.
    replaceOnce(text, "<pValue>TriggerSourceRegister</pValue>",
                "<EnumEntry Name=\"Line3\" NameSpace=\"Standard\"><Value>3</Value></EnumEntry>\n"
                "\t\t<pValue>TriggerSourceRegister</pValue>");
    std::string features = INSTRUMENT_FEATURES;
    replaceOnce(features, "@MODEL@", FAKE_INSTRUMENT_MODEL);
    replaceOnce(text, "</RegisterDescription>", features);

    const auto path = folder / "instrument-camera.xml";
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (!file.flush())
        throw std::runtime_error("cannot write " + path.string());
    return path;
}

FakeGigECamera::FakeGigECamera(std::string serial, std::filesystem::path genicam)
    : m_serial(std::move(serial)), m_genicam(std::move(genicam))
{
}

FakeGigECamera::~FakeGigECamera()
{
    kill();
}

bool FakeGigECamera::start()
{
    kill();
    std::vector<std::string> argv = {"arv-fake-gv-camera-0.8", "-i", "127.0.0.1", "-s", m_serial};
    if (!m_genicam.empty()) {
        argv.push_back("-g");
        argv.push_back(m_genicam.string());
    }
    m_process = std::make_unique<zv::test::PeerProcess>(argv);
    return m_process->started();
}

void FakeGigECamera::kill()
{
    if (m_process)
        m_process->kill();
}

bool FakeGigECamera::running() const
{
    return m_process && m_process->started();
}

std::string FakeGigECamera::output() const
{
    return m_process ? m_process->output() : std::string();
}

} // namespace zv::devices::testing
