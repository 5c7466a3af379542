#pragma once

// Qt hands a task to another thread (its event queue, its thread pool) under locks inside its own
// libraries, which are not built with ThreadSanitizer. The sanitizer does not see those locks, so
// every task handed over would read as a race with the thread that made it, and a real race would
// drown among them. These marks tell it of the hand-off; in every other build they are nothing.
#if defined(__SANITIZE_THREAD__)
#define KW_HANDOFF_MARKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KW_HANDOFF_MARKS 1
#endif
#endif

#ifdef KW_HANDOFF_MARKS
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace kw::app::handoff {

// On the sending thread, once the parcel (the task, or what holds it) is made and before Qt takes it.
inline void sent([[maybe_unused]] const void* parcel) {
#ifdef KW_HANDOFF_MARKS
    __tsan_release(const_cast<void*>(parcel));
#endif
}

// On the receiving thread, before the parcel is touched (run or destroyed).
inline void received([[maybe_unused]] const void* parcel) {
#ifdef KW_HANDOFF_MARKS
    __tsan_acquire(const_cast<void*>(parcel));
#endif
}

}  // namespace kw::app::handoff
