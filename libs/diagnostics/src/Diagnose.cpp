#include "diagnostics/Diagnose.h"

#include "DiagnosticsThread.h"
#include "LogAndThrow.h"
#include "Sqlite3Database.h"

#include <logging/Logger.h>

#include <mutex>

namespace zv::diagnostics {

std::atomic<std::int64_t> Context::sIndex{0};

namespace {

// The root of the most recently started recording. Guarded, because globalContext() may run
// on any thread while a test or an application starts another recording.
std::mutex globalMutex;
std::weak_ptr<GlobalContext> globalInstance;

} // namespace

Context::Context(std::shared_ptr<Context> parent, DiagnosticsThread& thread, std::int64_t id, std::string name)
    : m_parent(std::move(parent)), m_thread(&thread), m_id(id), m_name(std::move(name))
{
    m_thread->startContext(m_id, m_name, parentId());
}

Context::Context(std::shared_ptr<Context> parent, DiagnosticsThread& thread, std::int64_t id, std::string name,
                 std::int64_t value)
    : m_parent(std::move(parent)), m_thread(&thread), m_id(id), m_name(std::move(name)), m_value(value)
{
    m_thread->startContext(m_id, m_name, parentId(), m_value);
}

Context::~Context()
{
    if (m_valuePending)
        m_thread->updateValue(m_id, m_value);
    m_thread->stopContext(m_id);
}

std::int64_t Context::parentId() const
{
    return m_parent ? m_parent->id() : globalID;
}

std::shared_ptr<Context> Context::createSubcontext(const std::string& name)
{
    const std::int64_t id = ++sIndex;
    return std::make_shared<Context>(shared_from_this(), *m_thread, id, name);
}

std::shared_ptr<Context> Context::createSubcontext(const std::string& name, std::int64_t value)
{
    const std::int64_t id = ++sIndex;
    return std::make_shared<Context>(shared_from_this(), *m_thread, id, name, value);
}

void Context::addDiagnostic(const std::string& file, std::int64_t line, const std::string& variable,
                            const std::string& message)
{
    m_thread->addEvent(m_id, file, line, variable, message);
}

void Context::setValue(std::int64_t value, bool deferred)
{
    m_value = value;
    if (!deferred)
        m_thread->updateValue(m_id, m_value);
    m_valuePending = deferred;
}

GlobalContext::GlobalContext(std::unique_ptr<DiagnosticsThread> thread)
    : Context(nullptr, *thread, globalID, "Global", 0), m_thread(std::move(thread))
{
}

GlobalContext::~GlobalContext() = default;

std::shared_ptr<GlobalContext> GlobalContext::makeInstance(std::unique_ptr<DiagnosticsThread> thread)
{
    // The root's own stop must reach the thread while it still runs: take the thread out,
    // destroy the root (which posts), then let the thread write the rest and end.
    std::shared_ptr<GlobalContext> instance(new GlobalContext(std::move(thread)), [](GlobalContext* root) {
        std::unique_ptr<DiagnosticsThread> owned = std::move(root->m_thread);
        delete root;
        owned.reset();
    });
    std::lock_guard lock(globalMutex);
    globalInstance = instance;
    return instance;
}

void GlobalContext::stopRecording()
{
    if (m_thread)
        m_thread->stop();
}

std::shared_ptr<Context> globalContext()
{
    std::lock_guard lock(globalMutex);
    return globalInstance.lock();
}

void ActiveContext::makeActiveSubcontext(const std::string& name)
{
    if (m_active)
        m_active = m_active->createSubcontext(name);
}

void ActiveContext::makeActiveSubcontext(const std::string& name, std::int64_t value)
{
    if (m_active)
        m_active = m_active->createSubcontext(name, value);
}

void ActiveContext::pop()
{
    if (m_active)
        m_active = m_active->parent();
}

void ActiveContext::replaceActiveSubcontext(const std::string& name)
{
    pop();
    makeActiveSubcontext(name);
}

void ActiveContext::replaceActiveSubcontext(const std::string& name, std::int64_t value)
{
    pop();
    makeActiveSubcontext(name, value);
}

std::shared_ptr<Context> ActiveContext::findAncestor(const std::function<bool(const Context&)>& predicate) const
{
    for (auto context = m_active ? m_active->parent() : nullptr; context; context = context->parent()) {
        if (predicate(*context))
            return context;
    }
    return nullptr;
}

std::shared_ptr<Context> ActiveContext::findAncestorByName(const std::string& name) const
{
    return findAncestor([&name](const Context& context) { return context.name() == name; });
}

Diagnostics::Diagnostics(const boost::filesystem::path& path)
{
    if (path.empty())
        logAndThrow(ZV_HERE, "Cannot start diagnostics: the file path is empty");
    if (globalContext())
        logger::getLogger("Diagnostics")
            ->warn("{}:{} Diagnostics already started - can happen for test units, otherwise may be a bug!", ZV_HERE);
    auto database = std::make_unique<Sqlite3Database>(path);
    auto thread = std::make_unique<DiagnosticsThread>(std::move(database));
    m_global = GlobalContext::makeInstance(std::move(thread));
}

Diagnostics::~Diagnostics()
{
    end();
}

Diagnostics& Diagnostics::operator=(Diagnostics&& other) noexcept
{
    if (this != &other) {
        end();
        m_global = std::move(other.m_global);
    }
    return *this;
}

void Diagnostics::end() noexcept
{
    if (!m_global)
        return;
    // This recording's own root, not whatever is global now: a newer recording may have
    // replaced it and must keep running.
    const std::weak_ptr<GlobalContext> own = m_global;
    m_global.reset();
    if (const auto root = own.lock())
        root->stopRecording();
}

} // namespace zv::diagnostics
