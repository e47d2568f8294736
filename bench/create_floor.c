/* The file system's floor for the batch benchmark: makes the files a batch conversion makes,
 * by their names and sizes, each written in one piece, and nothing else: no input is read, no
 * pixel touched. What no converter that writes those files the same way can beat.
 *
 *   create_floor MODE THREADS FOLDER SIZES
 *
 * MODE tmpfile: each file made unnamed in FOLDER (O_TMPFILE), written, then given its name
 * (linkat), so that it appears only whole, as xbm stages its outputs. MODE create: each made by
 * its name (O_CREAT | O_EXCL) and written, as the peers make theirs. SIZES has a line
 * "BYTES NAME" for every file; FOLDER should be empty. THREADS take the files in turn from one
 * counter. Prints nothing but what failed. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if !defined(O_TMPFILE) || !defined(AT_EMPTY_PATH)
#error "create_floor needs O_TMPFILE and AT_EMPTY_PATH (Linux)"
#endif

enum { kMaxThreads = 1024 };
/* No icon's output comes near this; it keeps every size and the buffer far from wrapping. */
#define kMaxBytes ((size_t)1 << 26)

struct Entry {
    char* path;
    size_t bytes;
};

static struct Entry* entries;
static size_t entryCount;
static const unsigned char* buffer;
static int tmpfileMode;
static const char* folder;
static atomic_size_t next;
static atomic_int failed;
/* Set once linking by descriptor alone has been refused (kernels before 6.10 want
 * CAP_DAC_READ_SEARCH for it): the later files go through /proc/self/fd, as xbm's do. */
static atomic_int byDescriptorRefused;

/* Only the first failure is told: the others stop at the next file. */
static void fail(const char* what, const char* name, int error) {
    if (atomic_exchange(&failed, 1) == 0) {
        fprintf(stderr, "create_floor: %s %s: %s\n", what, name, strerror(error));
    }
}

static int linkUnnamed(int fd, const char* path) {
    if (!atomic_load_explicit(&byDescriptorRefused, memory_order_relaxed)) {
        if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return -1;
        atomic_store_explicit(&byDescriptorRefused, 1, memory_order_relaxed);
    }
    char proc[32];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

static int makeOne(const struct Entry* e) {
    const int fd = tmpfileMode ? open(folder, O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666)
                               : open(e->path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail("cannot create", tmpfileMode ? folder : e->path, errno);
        return -1;
    }
    const ssize_t written = write(fd, buffer, e->bytes);
    if (written < 0 || (size_t)written != e->bytes) {
        fail(written < 0 ? "cannot write" : "short write to", e->path, written < 0 ? errno : EIO);
        close(fd);
        return -1;
    }
    if (tmpfileMode && linkUnnamed(fd, e->path) != 0) {
        fail("cannot name", e->path, errno);
        close(fd);
        return -1;
    }
    if (close(fd) != 0) {
        fail("cannot close", e->path, errno);
        return -1;
    }
    return 0;
}

static void* work(void* unused) {
    (void)unused;
    while (!atomic_load_explicit(&failed, memory_order_relaxed)) {
        const size_t i = atomic_fetch_add_explicit(&next, 1, memory_order_relaxed);
        if (i >= entryCount || makeOne(&entries[i]) != 0) break;
    }
    return NULL;
}

static void freeEntries(void) {
    for (size_t i = 0; i < entryCount; ++i) free(entries[i].path);
    free(entries);
}

/* Every file's full name and size, read before any file is made. */
static int readSizes(const char* sizes) {
    FILE* in = fopen(sizes, "r");
    if (in == NULL) {
        fprintf(stderr, "create_floor: cannot open %s: %s\n", sizes, strerror(errno));
        return -1;
    }
    size_t capacity = 0;
    char line[4096];
    const size_t folderLength = strlen(folder);
    int result = 0;
    unsigned long lineNumber = 0;
    while (result == 0 && fgets(line, sizeof line, in) != NULL) {
        ++lineNumber;
        const int whole = strchr(line, '\n') != NULL || feof(in);
        line[strcspn(line, "\r\n")] = 0;
        if (whole && line[0] == 0) continue;
        char* end = NULL;
        errno = 0;
        const unsigned long long bytes = strtoull(line, &end, 10);
        const char* name = end + 1;
        if (!whole || line[0] < '0' || line[0] > '9' || errno != 0 || *end != ' ' ||
            bytes > kMaxBytes || *name == 0 || strchr(name, '/') != NULL) {
            fprintf(stderr, "create_floor: %s:%lu: not \"BYTES NAME\"\n", sizes, lineNumber);
            result = -1;
            break;
        }
        if (entryCount == capacity) {
            const size_t grown = capacity == 0 ? 1024 : capacity * 2;
            struct Entry* more = grown <= SIZE_MAX / sizeof *more / 2
                                     ? realloc(entries, grown * sizeof *more)
                                     : NULL;
            if (more == NULL) {
                fprintf(stderr, "create_floor: out of memory\n");
                result = -1;
                break;
            }
            entries = more;
            capacity = grown;
        }
        /* Both lengths are under the line's and the command line's limits. */
        const size_t nameLength = strlen(name);
        char* path = malloc(folderLength + 1 + nameLength + 1);
        if (path == NULL) {
            fprintf(stderr, "create_floor: out of memory\n");
            result = -1;
            break;
        }
        memcpy(path, folder, folderLength);
        path[folderLength] = '/';
        memcpy(path + folderLength + 1, name, nameLength + 1);
        entries[entryCount].path = path;
        entries[entryCount].bytes = (size_t)bytes;
        ++entryCount;
    }
    if (result == 0 && ferror(in)) {
        fprintf(stderr, "create_floor: cannot read %s\n", sizes);
        result = -1;
    }
    fclose(in);
    return result;
}

int main(int argc, char** argv) {
    if (argc != 5 || (strcmp(argv[1], "tmpfile") != 0 && strcmp(argv[1], "create") != 0)) {
        fprintf(stderr, "usage: create_floor tmpfile|create THREADS FOLDER SIZES\n");
        return 2;
    }
    tmpfileMode = strcmp(argv[1], "tmpfile") == 0;
    char* end = NULL;
    errno = 0;
    const long threads = strtol(argv[2], &end, 10);
    if (errno != 0 || end == argv[2] || *end != 0 || threads < 1 || threads > kMaxThreads) {
        fprintf(stderr, "create_floor: THREADS must be 1 to %d\n", kMaxThreads);
        return 2;
    }
    folder = argv[3];
    if (readSizes(argv[4]) != 0) {
        freeEntries();
        return 1;
    }
    size_t largest = 1;
    for (size_t i = 0; i < entryCount; ++i) {
        if (entries[i].bytes > largest) largest = entries[i].bytes;
    }
    /* The bytes do not matter to the file system; a fixed pattern, the same for every file. */
    unsigned char* bytes = malloc(largest);
    if (bytes == NULL) {
        fprintf(stderr, "create_floor: out of memory\n");
        freeEntries();
        return 1;
    }
    memset(bytes, 0x5A, largest);
    buffer = bytes;

    pthread_t helpers[kMaxThreads];
    long started = 0;
    for (; started < threads - 1; ++started) {
        const int error = pthread_create(&helpers[started], NULL, work, NULL);
        if (error != 0) {
            fail("cannot start a thread for", folder, error);
            break;
        }
    }
    work(NULL);
    for (long i = 0; i < started; ++i) {
        const int error = pthread_join(helpers[i], NULL);
        if (error != 0) fail("cannot join a thread for", folder, error);
    }
    free(bytes);
    freeEntries();
    return atomic_load(&failed) ? 1 : 0;
}
