/*
 * Turns one crash into a text record, using direct system calls and fixed stack buffers so that it
 * can run inside a signal handler. writeDumpFile sends the header fields, registers, backtrace and
 * module map through a single DumpOutput, which remembers whether a write failed. The symbol lines
 * bypass that buffer and go straight to the descriptor, so the order of flushes determines the
 * order of the text. makeDumpId works independently of this and supplies the unique part of the
 * file name.
 */
#include "DumpFile.h"

#include <execinfo.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace zv::crashguard {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

/// Buffered output to a file descriptor that formats numbers by hand.
class DumpOutput
{
public:
    // The descriptor is borrowed and never closed here. There is no flush on destruction, so text
    // still buffered is lost unless the caller flushes.
    explicit DumpOutput(int fd) : m_fd(fd) {}

    DumpOutput& text(const char* s) { return bytes(s, std::strlen(s)); }

    DumpOutput& bytes(const char* data, std::size_t size)
    {
        // Fills the buffer, then flushes only when more data needs room. With 1000 bytes used, 100
        // new ones are split: 24 are copied, the buffer is flushed and the other 76 follow. flush
        // empties the buffer even on failure, so this loop ends on a broken descriptor too.
        while (size > 0) {
            if (m_used == sizeof m_buffer)
                flush();
            const std::size_t n = size < sizeof m_buffer - m_used ? size : sizeof m_buffer - m_used;
            std::memcpy(m_buffer + m_used, data, n);
            m_used += n;
            data += n;
            size -= n;
        }
        return *this;
    }

    DumpOutput& decimal(long long value)
    {
        char digits[24];
        std::size_t pos = sizeof digits;
        // Negating in unsigned arithmetic keeps the smallest long long from overflowing. For -42
        // the magnitude is 42; the digits are stored from the end as 2, then 4, and the sign goes
        // in front.
        unsigned long long magnitude =
            value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        // The body runs at least once, so zero prints as "0".
        do {
            digits[--pos] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0)
            digits[--pos] = '-';
        return bytes(digits + pos, sizeof digits - pos);
    }

    /// "0x" and 16 hexadecimal digits.
    DumpOutput& hex(std::uint64_t value)
    {
        char digits[18] = {'0', 'x'};
        // Fills from the right, one nibble at a time, so small values keep their leading zeros:
        // 0x1f ends in "001f".
        for (int i = 17; i >= 2; --i, value >>= 4)
            digits[i] = HEX_DIGITS[value & 0xf];
        return bytes(digits, sizeof digits);
    }

    /// Hands the buffer to the file, so that the caller may write to fd directly.
    bool flush()
    {
        std::size_t done = 0;
        // write may take only part of the data, so the rest is offered again from where it
        // stopped.
        while (done < m_used) {
            const ssize_t n = write(m_fd, m_buffer + done, m_used - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Stays false for good, so a failure in the middle of the dump still shows in the
                // final result.
                m_ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // After a failure the unwritten bytes are dropped, since bytes() relies on finding free
        // space after a flush.
        m_used = 0;
        return m_ok;
    }

    bool ok() const { return m_ok; }

private:
    int m_fd;
    char m_buffer[1024];
    std::size_t m_used = 0;
    bool m_ok = true;
};

void writeRegisters(DumpOutput& out, const ucontext_t* context)
{
    out.text("registers:\n");
    if (!context) {
        out.text("  none\n");
        return;
    }
#if defined(__x86_64__)
    static constexpr struct
    {
        const char* name;
        int index;
    } registers[] = {
        {"rax", REG_RAX},       {"rbx", REG_RBX},         {"rcx", REG_RCX},    {"rdx", REG_RDX},       {"rsi", REG_RSI},
        {"rdi", REG_RDI},       {"rbp", REG_RBP},         {"rsp", REG_RSP},    {"r8", REG_R8},         {"r9", REG_R9},
        {"r10", REG_R10},       {"r11", REG_R11},         {"r12", REG_R12},    {"r13", REG_R13},       {"r14", REG_R14},
        {"r15", REG_R15},       {"rip", REG_RIP},         {"eflags", REG_EFL}, {"csgsfs", REG_CSGSFS}, {"err", REG_ERR},
        {"trapno", REG_TRAPNO}, {"oldmask", REG_OLDMASK}, {"cr2", REG_CR2},
    };
    for (const auto& reg : registers) {
        out.text("  ").text(reg.name).text(" ");
        out.hex(static_cast<std::uint64_t>(context->uc_mcontext.gregs[reg.index])).text("\n");
    }
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i)
        out.text("  x").decimal(i).text(" ").hex(context->uc_mcontext.regs[i]).text("\n");
    out.text("  sp ").hex(context->uc_mcontext.sp).text("\n");
    out.text("  pc ").hex(context->uc_mcontext.pc).text("\n");
    out.text("  pstate ").hex(context->uc_mcontext.pstate).text("\n");
    out.text("  fault_address ").hex(context->uc_mcontext.fault_address).text("\n");
#else
    out.text("  not recorded on this architecture\n");
#endif
}

// Writes the raw addresses before the symbols. They reach the file first, so they are kept even if
// symbolising faults.
void writeBacktrace(DumpOutput& out, int fd, void* const* frames, int frameCount)
{
    out.text("backtrace:\n");
    for (int i = 0; i < frameCount; ++i)
        out.text("  #").decimal(i).text(" ").hex(reinterpret_cast<std::uintptr_t>(frames[i])).text("\n");
    out.text("symbols:\n");
    // The symbol lines do not pass through the buffer; without this flush they would land before
    // their own heading.
    if (!out.flush())
        return;
    // Writes straight to fd without allocating; its own failures cannot be seen.
    if (frameCount > 0)
        backtrace_symbols_fd(frames, frameCount, fd);
}

void writeModuleMap(DumpOutput& out, int mapsFd)
{
    out.text("module map:\n");
    // The descriptor may have been open since installation, so it is rewound first. A missing map
    // costs only this section, not the dump.
    if (mapsFd < 0 || lseek(mapsFd, 0, SEEK_SET) != 0) {
        out.text("  unavailable\n");
        return;
    }
    char chunk[512];
    for (;;) {
        const ssize_t n = read(mapsFd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.text("  read failed\n");
            return;
        }
        if (n == 0)
            return;
        out.bytes(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace

// Returns string literals, so nothing is allocated. The dump prints the number beside the name,
// which keeps unnamed signals apart: 15 appears as "signal (15)".
const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSYS:
        return "SIGSYS";
    default:
        return "signal";
    }
}

void makeDumpId(char (&out)[DUMP_ID_LENGTH + 1])
{
    unsigned char bytes[16] = {};
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        // GRND_NONBLOCK makes the call fail instead of waiting for the entropy pool, as a crashing
        // thread must not block here. Bytes already obtained are kept.
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled < sizeof bytes) {
        // No entropy to be had: the time and the process still make the name unique enough
        // for one folder, as dump files are never overwritten.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t mix = static_cast<std::uint64_t>(now.tv_sec) * 1000000007ULL
                            ^ static_cast<std::uint64_t>(now.tv_nsec) << 20 ^ static_cast<std::uint64_t>(getpid());
        for (std::size_t i = filled; i < sizeof bytes; ++i) {
            // A linear congruential step. The top byte is used because the low bits of such a
            // generator repeat after short periods.
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
            bytes[i] = static_cast<unsigned char>(mix >> 56);
        }
    }
    // Sets the version and variant bits of a version 4 identifier: 0xAB in byte 6 becomes 0x4B,
    // and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::size_t pos = 0;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 digits and 4 dashes
        // fill DUMP_ID_LENGTH, leaving one place for the zero.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out[pos++] = '-';
        out[pos++] = HEX_DIGITS[bytes[i] >> 4];
        out[pos++] = HEX_DIGITS[bytes[i] & 0xf];
    }
    out[pos] = '\0';
}

// The reason must be a zero-terminated string, as its length is measured; context may be null and
// frameCount zero. The descriptor stays open for the caller to sync and close.
bool writeDumpFile(int fd, const CrashInfo& info, int mapsFd)
{
    DumpOutput out(fd);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    out.text("crash dump, format 1\n");
    out.text("time: ").decimal(now.tv_sec).text(" seconds since 1970-01-01 UTC\n");
    out.text("process: ").decimal(getpid()).text("\n");
    out.text("thread: ").decimal(info.thread).text("\n");
    out.text("reason: ").text(info.reason).text("\n");
    out.text("signal: ").text(signalName(info.signal)).text(" (").decimal(info.signal).text(")\n");
    out.text("code: ").decimal(info.code).text("\n");
    out.text("address: ").hex(reinterpret_cast<std::uintptr_t>(info.address)).text("\n");
    writeRegisters(out, info.context);
    writeBacktrace(out, fd, info.frames, info.frameCount);
    writeModuleMap(out, mapsFd);
    out.text("end of dump\n");
    return out.flush() && out.ok();
}

} // namespace zv::crashguard
