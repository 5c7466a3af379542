#include "Concurrency/Executor.hpp"

#include "Concurrency/HandOff.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>

namespace kw::app {

namespace {

const QEvent::Type guiTaskEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// A task on its way to the GUI thread. The event queue owns it and deletes it on the receiver's
// thread, after delivery or when the receiver goes. (QMetaObject::invokeMethod with a functor
// shares the functor between the poster and the event, so the poster may end up releasing it.)
class GuiTaskEvent final : public QEvent {
public:
    GuiTaskEvent(QPointer<QObject> context, Executor::Task task)
        : QEvent(guiTaskEventType), context(std::move(context)), task(std::move(task)) {}
    // Also when the receiver went before the task could run.
    ~GuiTaskEvent() override { handoff::received(this); }
    QPointer<QObject> context;
    Executor::Task task;
};

class GuiMailbox final : public QObject {
public:
    bool event(QEvent* event) override {
        handoff::received(event);
        if (event->type() != guiTaskEventType) return QObject::event(event);
        auto* delivery = static_cast<GuiTaskEvent*>(event);
        if (delivery->context) delivery->task();
        return true;
    }
};

}  // namespace

GuiExecutor::GuiExecutor(QObject* context) : context_(context), mailbox_(std::make_unique<GuiMailbox>()) {
    if (context != nullptr) mailbox_->moveToThread(context->thread());
}

// Destroying the mailbox destroys the tasks still queued to it, here on its thread.
GuiExecutor::~GuiExecutor() = default;

void GuiExecutor::post(Task task) {
    QObject* mailbox = mailbox_.get();
    auto* delivery = new GuiTaskEvent(context_, std::move(task));
    handoff::sent(delivery);
    QCoreApplication::postEvent(mailbox, delivery);
}

void GuiExecutor::postAfter(std::chrono::milliseconds delay, Task task) {
    // Timers belong to the context's thread: arm it there, whichever thread asks. The timer dies
    // with the context, and the task with it, on that thread.
    QPointer<QObject> context = context_;
    post([context, delay, task = std::move(task)]() mutable {
        if (context) QTimer::singleShot(delay, context.data(), std::move(task));
    });
}

Executor::Clock::time_point GuiExecutor::now() const { return Clock::now(); }

namespace {

// A task on its way to a pool thread. It is its own mark: the pool thread reads nothing of it
// before taking the hand-off.
struct PooledTask {
    Executor::Task task;
    void operator()() {
        handoff::received(this);
        task();
    }
};

// The runnable is made whole before the mark, so that nothing of it is written after it; the
// pool moves the function, and the task in it stays where it is.
void startOnPool(QThreadPool& pool, Executor::Task task) {
    std::function<void()> run = PooledTask{std::move(task)};
    handoff::sent(run.target<PooledTask>());
    pool.start(std::move(run));
}

}  // namespace

PoolExecutor::PoolExecutor(QObject* timerContext, QThreadPool& pool) : timerContext_(timerContext), pool_(&pool) {}

void PoolExecutor::post(Task task) {
    QThreadPool* pool = pool_.data();
    if (pool == nullptr) return;
    startOnPool(*pool, std::move(task));
}

void PoolExecutor::postAfter(std::chrono::milliseconds delay, Task task) {
    QObject* context = timerContext_.data();
    if (context == nullptr) return;
    QPointer<QObject> guard(context);
    auto parcel = std::make_shared<Task>(std::move(task));
    handoff::sent(parcel.get());
    QMetaObject::invokeMethod(
        context,
        [guard, pool = pool_, delay, parcel]() mutable {
            handoff::received(parcel.get());
            if (!guard) return;
            QTimer::singleShot(delay, guard.data(), [pool, parcel]() mutable {
                if (pool) startOnPool(*pool, std::move(*parcel));
            });
        },
        Qt::QueuedConnection);
}

Executor::Clock::time_point PoolExecutor::now() const { return Clock::now(); }

void ManualExecutor::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
    }
    posted_.notify_all();
}

void ManualExecutor::postAfter(std::chrono::milliseconds delay, Task task) {
    {
        std::lock_guard lock(mutex_);
        delayed_.emplace(now_ + delay, std::move(task));
    }
    posted_.notify_all();
}

Executor::Clock::time_point ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

int ManualExecutor::runReady() {
    int count = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty()) return count;
            task = std::move(ready_.front());
            ready_.pop_front();
        }
        task();
        ++count;
    }
}

int ManualExecutor::advance(std::chrono::milliseconds by) {
    int count = runReady();
    Clock::time_point target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + by;
    }
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            auto first = delayed_.begin();
            if (first == delayed_.end() || first->first > target) {
                now_ = target;
                break;
            }
            now_ = std::max(now_, first->first);
            task = std::move(first->second);
            delayed_.erase(first);
        }
        task();
        ++count;
        count += runReady();
    }
    return count + runReady();
}

size_t ManualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return ready_.size() + delayed_.size();
}

size_t ManualExecutor::readyCount() const {
    std::lock_guard lock(mutex_);
    return ready_.size();
}

bool ManualExecutor::waitForWork(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, timeout, [this] { return !ready_.empty(); });
}

}  // namespace kw::app
