// Clang's thread-safety attributes, so that the analysis (-Wthread-safety, run by scripts/tidy)
// checks which lock guards which state. Under g++ they expand to nothing.
#pragma once

#if defined(__clang__)
#define CRESK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define CRESK_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) CRESK_THREAD_ATTRIBUTE(capability(name))
// An object that holds a lock for its lifetime.
#define SCOPED_CAPABILITY CRESK_THREAD_ATTRIBUTE(scoped_lockable)
// A member read or written only with the lock held.
#define GUARDED_BY(lock) CRESK_THREAD_ATTRIBUTE(guarded_by(lock))
// A pointer whose target is read or written only with the lock held.
#define PT_GUARDED_BY(lock) CRESK_THREAD_ATTRIBUTE(pt_guarded_by(lock))
// The caller holds the lock.
#define REQUIRES(...) CRESK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The caller does not hold the lock (the function takes it).
#define EXCLUDES(...) CRESK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) CRESK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) CRESK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) CRESK_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(lock) CRESK_THREAD_ATTRIBUTE(lock_returned(lock))
// For the few functions whose locking the analysis cannot follow; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS CRESK_THREAD_ATTRIBUTE(no_thread_safety_analysis)
