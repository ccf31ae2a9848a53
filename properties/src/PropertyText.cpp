#include "properties/detail/PropertyText.h"

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_set>

#include <pthread.h>

namespace zv::detail {

namespace {

struct TextHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct TextEqual
{
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// What a shared text costs beside its characters (the set's node, the string, the allocations'
// heads), counted against the bound.
constexpr std::size_t ENTRY_BYTES = 64;

// Shards keep threads that read records at once from queuing on one lock.
constexpr std::size_t SHARDS = 16;

struct Shard
{
    std::mutex mutex;
    // Node-based: a text never moves once in the set.
    std::unordered_set<std::string, TextHash, TextEqual> texts;
};

struct SharedTexts
{
    std::array<Shard, SHARDS> shards;
    std::atomic<std::size_t> bytes{0};
};

SharedTexts* makeSharedTexts();

// Never destroyed: properties held by other statics may outlive any destructor order.
SharedTexts& sharedTexts()
{
    static SharedTexts* const texts = makeSharedTexts();
    return *texts;
}

// A process forked while another thread makes a text (a test's child, a crash handler's) finds
// every lock free: the fork waits for the texts being made.
void lockAllShards()
{
    for (Shard& shard : sharedTexts().shards)
        shard.mutex.lock();
}

void unlockAllShards()
{
    for (Shard& shard : sharedTexts().shards)
        shard.mutex.unlock();
}

SharedTexts* makeSharedTexts()
{
    auto* texts = new SharedTexts;
    (void)::pthread_atfork(lockAllShards, unlockAllShards, unlockAllShards);
    return texts;
}

// Made as the library loads, before the process has threads: a child forked while another thread
// was still making the set would wait for ever for the set to be made.
[[maybe_unused]] const SharedTexts& madeAtLoad = sharedTexts();

// The texts a thread met last, by a quick hash of their length and ends: most properties are made
// from a few hundred names, which are then found without a lock and without hashing them whole.
constexpr std::size_t RECENT = 1024;
thread_local std::array<const std::string*, RECENT> recent{};

std::size_t recentSlot(std::string_view text)
{
    const std::size_t size = text.size();
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    if (size >= 8) {
        std::memcpy(&head, text.data(), 8);
        std::memcpy(&tail, text.data() + size - 8, 8);
    } else if (size >= 4) {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::memcpy(&first, text.data(), 4);
        std::memcpy(&last, text.data() + size - 4, 4);
        head = first;
        tail = last;
    } else if (size > 0) {
        head = static_cast<unsigned char>(text[0])
               | (static_cast<std::uint64_t>(static_cast<unsigned char>(text[size / 2])) << 8)
               | (static_cast<std::uint64_t>(static_cast<unsigned char>(text[size - 1])) << 16);
    }
    std::uint64_t mixed = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ size) * 0xFF51AFD7ED558CCDULL;
    mixed ^= mixed >> 29;
    return static_cast<std::size_t>(mixed % RECENT);
}

} // namespace

std::uintptr_t PropertyText::make(std::string_view text)
{
    static_assert(alignof(std::string) > OWNED, "the owned mark needs a free low bit");
    // Kept apart from the set, so that making it (a moved-from handle) never allocates; never
    // destroyed, like the set.
    static const std::string* const empty = new std::string;
    if (text.empty())
        return reinterpret_cast<std::uintptr_t>(empty);
    if (text.size() <= MAX_SHARED_LENGTH) {
        const std::string*& slot = recent[recentSlot(text)];
        // A text taken from another property is the shared copy itself.
        if (slot != nullptr && (slot->data() == text.data() ? slot->size() == text.size() : *slot == text))
            return reinterpret_cast<std::uintptr_t>(slot);
        const std::size_t hash = TextHash{}(text);
        SharedTexts& shared = sharedTexts();
        Shard& shard = shared.shards[hash % SHARDS];
        std::lock_guard lock(shard.mutex);
        auto found = shard.texts.find(text);
        const std::size_t cost = text.size() + ENTRY_BYTES;
        if (found == shard.texts.end() && shared.bytes.load(std::memory_order_relaxed) + cost <= MAX_SHARED_BYTES) {
            shared.bytes.fetch_add(cost, std::memory_order_relaxed);
            found = shard.texts.emplace(text).first;
        }
        if (found != shard.texts.end()) {
            slot = &*found;
            return reinterpret_cast<std::uintptr_t>(slot);
        }
    }
    return reinterpret_cast<std::uintptr_t>(new std::string(text)) | OWNED;
}

PropertyText::PropertyText(std::string_view text) : m_bits(make(text)) {}

// A copy of an owned text is owned too: it was owned for its length or for the bound, and looking
// it up again on every copy would only find that once more.
std::uintptr_t PropertyText::copyOf(const PropertyText& other)
{
    return other.isShared() ? other.m_bits : reinterpret_cast<std::uintptr_t>(new std::string(other.str())) | OWNED;
}

PropertyText::PropertyText(const PropertyText& other) : m_bits(copyOf(other)) {}

PropertyText::PropertyText(PropertyText&& other) noexcept : m_bits(other.m_bits)
{
    if (!other.isShared())
        other.m_bits = make({});
}

PropertyText& PropertyText::operator=(const PropertyText& other)
{
    if (this != &other) {
        const std::uintptr_t bits = copyOf(other);
        release();
        m_bits = bits;
    }
    return *this;
}

PropertyText& PropertyText::operator=(PropertyText&& other) noexcept
{
    if (this != &other) {
        release();
        m_bits = other.m_bits;
        if (!other.isShared())
            other.m_bits = make({});
    }
    return *this;
}

PropertyText::~PropertyText()
{
    release();
}

void PropertyText::release() noexcept
{
    if (!isShared())
        delete reinterpret_cast<std::string*>(m_bits & ~OWNED);
}

} // namespace zv::detail
