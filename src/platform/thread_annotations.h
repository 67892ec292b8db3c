// Marks that say what guards a field shared between threads. People read
// them; clang's thread-safety analysis (-Wthread-safety) can check them once
// the mutexes named are annotated capabilities. Elsewhere they are nothing.
#pragma once

#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(guarded_by)
#define PLISTED_THREAD_ATTRIBUTE(x) __attribute__((x))
#endif
#endif
#ifndef PLISTED_THREAD_ATTRIBUTE
#define PLISTED_THREAD_ATTRIBUTE(x)
#endif

// The field is read and written only with mutex held.
#define PLISTED_GUARDED_BY(mutex) PLISTED_THREAD_ATTRIBUTE(guarded_by(mutex))
