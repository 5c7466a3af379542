#pragma once

#include "Concurrency/Executor.hpp"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kw::app {

// What a piece of background work gave: its value, or the exception it threw. Nothing thrown on
// a worker is lost or ends the process; the model that receives it turns it into a sentence.
template <class T>
class Outcome {
public:
    static Outcome success(T value) {
        Outcome outcome;
        outcome.value_.emplace(std::move(value));
        return outcome;
    }
    static Outcome failure(std::exception_ptr error) {
        Outcome outcome;
        outcome.error_ = std::move(error);
        return outcome;
    }

    bool succeeded() const { return value_.has_value(); }
    explicit operator bool() const { return succeeded(); }
    // The value; a failed outcome throws its exception here, on the caller's thread.
    T& value() {
        if (!value_) std::rethrow_exception(error_);
        return *value_;
    }
    const T& value() const {
        if (!value_) std::rethrow_exception(error_);
        return *value_;
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // The exception the work threw; null after success.
    const std::exception_ptr& error() const { return error_; }

private:
    Outcome() = default;
    std::optional<T> value_;
    std::exception_ptr error_;
};

template <>
class Outcome<void> {
public:
    static Outcome success() { return Outcome(); }
    static Outcome failure(std::exception_ptr error) {
        Outcome outcome;
        outcome.error_ = std::move(error);
        return outcome;
    }

    bool succeeded() const { return !error_; }
    explicit operator bool() const { return succeeded(); }
    void value() const {
        if (error_) std::rethrow_exception(error_);
    }
    const std::exception_ptr& error() const { return error_; }

private:
    std::exception_ptr error_;
};

class AsyncGate;

// The requests of one kind that a model makes (the Steam status poll, a refresh). Starting one
// takes the next revision; its answer applies only while that revision is still the newest of the
// kind, so a late answer never overwrites a newer one. A member of the model, used on the model's
// (GUI) thread; revisions may travel through any thread.
class RequestKind {
    struct Counter {
        uint64_t newest = 0;
        int unanswered = 0;
    };

public:
    class Revision {
    public:
        // True while no request of its kind started after it, the kind was not invalidated and
        // still exists. The kind's thread only.
        bool isNewest() const {
            const auto counter = counter_.lock();
            return counter && counter->newest == number_;
        }

    private:
        friend class RequestKind;
        friend class AsyncGate;
        Revision(std::weak_ptr<Counter> counter, uint64_t number) : counter_(std::move(counter)), number_(number) {}
        std::weak_ptr<Counter> counter_;
        uint64_t number_ = 0;
    };

    RequestKind() = default;
    RequestKind(const RequestKind&) = delete;
    RequestKind& operator=(const RequestKind&) = delete;

    // A new request of this kind: every earlier answer is stale now.
    Revision start() { return Revision(counter_, ++counter_->newest); }
    // The newest revision as it stands: an answer that carries it stands only while no request of
    // this kind starts (another kind's answer that also carries this kind's data, a task that
    // stops when its owner invalidates the kind).
    Revision latest() const { return Revision(counter_, counter_->newest); }
    // What the answers in flight describe is gone: all of them are stale.
    void invalidate() { ++counter_->newest; }
    // async() requests of this kind whose answers have not come back yet (applied or dropped alike).
    bool hasUnanswered() const { return counter_->unanswered > 0; }

private:
    std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
};

// The two executors a model hops between.
struct Executors {
    Executor& gui;
    Executor& worker;
};

// async()'s bookkeeping of a request, on the receiver's thread.
class AsyncGate {
public:
    static void sent(const std::optional<RequestKind::Revision>& revision) {
        if (!revision) return;
        if (const auto counter = revision->counter_.lock()) ++counter->unanswered;
    }
    // Counts the answer in, then says whether it may apply.
    static bool admits(const QPointer<QObject>& receiver, const std::optional<RequestKind::Revision>& revision) {
        if (!revision) return !receiver.isNull();
        if (const auto counter = revision->counter_.lock()) --counter->unanswered;
        return !receiver.isNull() && revision->isNewest();
    }
};

// `apply` wrapped so that it runs only while `receiver` lives (and, given a revision, while that
// revision is the newest of its kind); otherwise a call does nothing. Call it on the receiver's
// thread.
template <class Apply>
auto guarded(QObject* receiver, Apply apply) {
    return [guard = QPointer<QObject>(receiver), apply = std::move(apply)](auto&&... arguments) mutable {
        if (guard) apply(std::forward<decltype(arguments)>(arguments)...);
    };
}
template <class Apply>
auto guarded(QObject* receiver, RequestKind::Revision revision, Apply apply) {
    return [guard = QPointer<QObject>(receiver), revision = std::move(revision),
            apply = std::move(apply)](auto&&... arguments) mutable {
        if (guard && revision.isNewest()) apply(std::forward<decltype(arguments)>(arguments)...);
    };
}

// A callback for any thread (a progress report, a process's exit): each call takes its arguments
// by value to the GUI thread and runs `apply` with them there while `receiver` lives.
template <class Apply>
auto guiCallback(Executor& gui, QObject* receiver, Apply apply) {
    return [gui = &gui, guard = QPointer<QObject>(receiver), apply = std::move(apply)](const auto&... arguments) {
        gui->post([guard, apply, values = std::make_tuple(arguments...)]() mutable {
            if (guard) std::apply(apply, std::move(values));
        });
    };
}

namespace asyncDetail {

template <class Work>
auto runCapturing(Work& work) -> Outcome<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    try {
        if constexpr (std::is_void_v<Result>) {
            work();
            return Outcome<void>::success();
        } else {
            return Outcome<Result>::success(work());
        }
    } catch (...) {
        return Outcome<Result>::failure(std::current_exception());
    }
}

template <class Work, class Apply>
void hop(Executors executors, QObject* receiver, std::optional<RequestKind::Revision> revision, Work work,
         Apply apply) {
    Executor* gui = &executors.gui;
    AsyncGate::sent(revision);
    executors.worker.post([gui, guard = QPointer<QObject>(receiver), revision = std::move(revision),
                           work = std::move(work), apply = std::move(apply)]() mutable {
        auto outcome = runCapturing(work);
        // Everything the GUI side needs moves into its task, so the answer and `apply`'s captures
        // are released on the GUI thread, never here.
        gui->post([guard = std::move(guard), revision = std::move(revision), apply = std::move(apply),
                   outcome = std::move(outcome)]() mutable {
            if (AsyncGate::admits(guard, revision)) apply(std::move(outcome));
        });
    });
}

}  // namespace asyncDetail

// Runs `work` on the worker executor and then `apply(Outcome<R>)` on the GUI executor, R being
// what `work` returns (void too); an exception from `work` reaches `apply` as the outcome's error.
// `apply` runs only while `receiver` lives and, given a revision, while that revision is still
// the newest of its kind; otherwise the answer is dropped. Call on the GUI thread. `work`'s
// captures are released on the worker, the answer and `apply`'s captures on the GUI thread.
template <class Work, class Apply>
void async(Executors executors, QObject* receiver, Work work, Apply apply) {
    asyncDetail::hop(executors, receiver, std::nullopt, std::move(work), std::move(apply));
}
template <class Work, class Apply>
void async(Executors executors, QObject* receiver, RequestKind::Revision revision, Work work, Apply apply) {
    asyncDetail::hop(executors, receiver, std::move(revision), std::move(work), std::move(apply));
}

}  // namespace kw::app
