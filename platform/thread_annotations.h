// Clang's thread-safety attributes, so that "this is guarded by that lock" is a
// fact the compiler checks (-Wthread-safety) rather than a comment. Other
// compilers see nothing.
#pragma once

#if defined(__clang__)
#define HX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) HX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY HX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) HX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) HX_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) HX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) HX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) HX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) HX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) HX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) HX_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) HX_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS HX_THREAD_ANNOTATION(no_thread_safety_analysis)
