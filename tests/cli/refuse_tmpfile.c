/* Preloaded into the xbm program: open() refuses O_TMPFILE with the errno that
 * XBM_TEST_REFUSE_TMPFILE names, as a file system or a kernel without unnamed files does, so
 * that the tests see the named scratch the program falls back to. Everything else is passed
 * on as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);

static int refused(int flags) {
    if ((flags & O_TMPFILE) != O_TMPFILE) return 0;
    const char* error = getenv("XBM_TEST_REFUSE_TMPFILE");
    errno = error != NULL ? atoi(error) : EOPNOTSUPP;
    return 1;
}

/* The mode travels only with O_CREAT or O_TMPFILE, promoted to int. */
static int modeOf(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

#define PASS_OPEN(name)                                      \
    int name(const char* path, int flags, ...) {             \
        va_list args;                                        \
        va_start(args, flags);                               \
        const int mode = modeOf(flags, args);                \
        va_end(args);                                        \
        if (refused(flags)) return -1;                       \
        const OpenFn next = (OpenFn)dlsym(RTLD_NEXT, #name); \
        return next(path, flags, mode);                      \
    }

#define PASS_OPENAT(name)                                        \
    int name(int folder, const char* path, int flags, ...) {     \
        va_list args;                                            \
        va_start(args, flags);                                   \
        const int mode = modeOf(flags, args);                    \
        va_end(args);                                            \
        if (refused(flags)) return -1;                           \
        const OpenAtFn next = (OpenAtFn)dlsym(RTLD_NEXT, #name); \
        return next(folder, path, flags, mode);                  \
    }

PASS_OPEN(open)
PASS_OPEN(open64)
PASS_OPENAT(openat)
PASS_OPENAT(openat64)
