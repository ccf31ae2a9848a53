#pragma once

// Diagnostic recording: a tree of named, numbered contexts whose changes and events are written
// into an SQLite file by a background thread.
//
// Diagnostics are optional: callers ask globalContext() (or their ActiveContext) for a context
// and record only when they get one. Posting never waits for the file.
//
// Threads: contexts may be used from any thread, but one context's value is changed by one thread
// at a time. An ActiveContext belongs to one thread at a time. Diagnostics objects are created and
// destroyed on the application's main thread.

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace zv::diagnostics {

class DiagnosticsThread;

/// A node of the tree. Children own their parents, so a living context keeps its chain up to the
/// global context (and with it the recording thread) alive.
class Context : public std::enable_shared_from_this<Context>
{
public:
    static constexpr std::int64_t globalID = 0;
    /// The value of a context that has none.
    static constexpr std::int64_t noValue = std::numeric_limits<std::int64_t>::min();
    /// Source of the ids of every context but the global ones: 1, 2, 3, ... over the process.
    static std::atomic<std::int64_t> sIndex;

    /// Posts the start of a context without a value.
    Context(std::shared_ptr<Context> parent, DiagnosticsThread& thread, std::int64_t id, std::string name);
    /// Posts the start of a context with a value.
    Context(std::shared_ptr<Context> parent, DiagnosticsThread& thread, std::int64_t id, std::string name,
            std::int64_t value);
    /// Member-wise; the copy posts nothing when made.
    Context(const Context& other) = default;
    Context& operator=(const Context& other) = default;
    /// Posts a deferred value still pending, then the stop.
    virtual ~Context();

    /// Throws std::bad_weak_ptr when this context is not owned through a shared pointer.
    std::shared_ptr<Context> createSubcontext(const std::string& name);
    std::shared_ptr<Context> createSubcontext(const std::string& name, std::int64_t value);

    /// file is the caller's source path (only its last component is recorded).
    void addDiagnostic(const std::string& file, std::int64_t line, const std::string& variable,
                       const std::string& message);

    /// Deferred: nothing is written now; the value the context holds at its end is written once,
    /// just before its stop. For counters that change often.
    void setValue(std::int64_t value, bool deferred);
    std::int64_t value() const { return m_value; }
    std::int64_t id() const { return m_id; }
    const std::string& name() const { return m_name; }
    std::shared_ptr<Context> parent() const { return m_parent; }

private:
    std::int64_t parentId() const;

    std::shared_ptr<Context> m_parent;
    DiagnosticsThread* m_thread;
    std::int64_t m_id;
    std::string m_name;
    std::int64_t m_value = noValue;
    bool m_valuePending = false;
};

/// The root of a recording ("Global", id 0, value 0); sole owner of the recording thread.
class GlobalContext : public Context
{
public:
    ~GlobalContext() override;

    /// The new root in shared ownership, made the process-wide global context. When its last
    /// holder lets go, the root posts its stop first and the thread then writes the rest and ends.
    static std::shared_ptr<GlobalContext> makeInstance(std::unique_ptr<DiagnosticsThread> thread);

    /// Writes what was posted up to now, closes the file and drops every later post.
    void stopRecording();

private:
    // Only through makeInstance: its deleter keeps the thread alive for the root's last posts.
    explicit GlobalContext(std::unique_ptr<DiagnosticsThread> thread);

    std::unique_ptr<DiagnosticsThread> m_thread;
};

/// The root of the most recently started recording while it lives; empty otherwise.
std::shared_ptr<Context> globalContext();

/// A cursor that follows a component's current scope down and up the tree.
class ActiveContext
{
public:
    ActiveContext() = default;

    std::shared_ptr<Context> active() const { return m_active; }
    void setActive(std::shared_ptr<Context> context) { m_active = std::move(context); }

    /// Without an active context, nothing is created and the cursor stays empty.
    void makeActiveSubcontext(const std::string& name);
    void makeActiveSubcontext(const std::string& name, std::int64_t value);
    /// Moves to the parent (empty after the global context).
    void pop();
    /// A sibling replaces the current scope.
    void replaceActiveSubcontext(const std::string& name);
    void replaceActiveSubcontext(const std::string& name, std::int64_t value);

    /// The nearest ancestor of the active context that matches; the active context itself is
    /// never tested.
    std::shared_ptr<Context> findAncestor(const std::function<bool(const Context&)>& predicate) const;
    std::shared_ptr<Context> findAncestorByName(const std::string& name) const;

private:
    std::shared_ptr<Context> m_active;
};

/// One recording, from construction to destruction. A file already at the path is moved aside
/// (its creation time added to its name), so that every recording starts a file of its own.
class Diagnostics
{
public:
    /// Throws zv::RuntimeError (already logged) when the recording cannot start.
    explicit Diagnostics(const boost::filesystem::path& path);
    /// Closes this recording's file at once, also while components still hold its contexts;
    /// a newer recording keeps running.
    ~Diagnostics();

    Diagnostics(Diagnostics&& other) noexcept = default;
    /// Ends the recording held before, as the destructor does.
    Diagnostics& operator=(Diagnostics&& other) noexcept;
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

private:
    void end() noexcept;

    std::shared_ptr<GlobalContext> m_global;
};

} // namespace zv::diagnostics
