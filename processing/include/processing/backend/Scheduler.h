#pragma once

// The process-wide scheduler to which every step that decides to compute hands itself. The
// applications install one at start-up with configure_scheduler<T>(); scheduling before that is
// a programming error. Configuring is not safe while steps are being scheduled.

#include <memory>
#include <typeinfo>

namespace zv::processing {

class Step;

class Scheduler
{
public:
    virtual ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    /// Hands step to the installed scheduler; with none installed, logs and throws zv::LogicError.
    static void schedule(Step* step);

    /// Installs a new T unless the installed scheduler is already a T; the old one finishes its
    /// work first and is then destroyed.
    template <class T>
    static void configure_scheduler()
    {
        if (global_scheduler_ && typeid(*global_scheduler_) == typeid(T)) {
            return;
        }
        configure_scheduler(new T);
    }

protected:
    Scheduler() = default;

    virtual void doSchedule(Step* step) = 0;
    virtual void waitForFinished() = 0;

private:
    /// Takes ownership of scheduler.
    static void configure_scheduler(Scheduler* scheduler);

    static std::unique_ptr<Scheduler> global_scheduler_;
};

} // namespace zv::processing
