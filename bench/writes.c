/* The floor of an encode: COUNT writes of SIZE bytes to a new file, each handed to the OS at
 * once as the module's kernel does, with nothing else done.
 *     writes FILE COUNT SIZE */
#define _XOPEN_SOURCE 700
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: writes FILE COUNT SIZE\n");
        return 2;
    }
    const long long count = atoll(argv[2]);
    const long size = atol(argv[3]);
    if (count < 0 || size <= 0 || size > 1 << 20) return 2;
    char* block = malloc((size_t)size);
    if (block == NULL) return 1;
    memset(block, ' ', (size_t)size);
    const int fd = open(argv[1], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    off_t at = 0;
    for (long long i = 0; i < count; ++i) {
        if (pwrite(fd, block, (size_t)size, at) != size) return 1;
        at += size;
    }
    free(block);
    return close(fd) == 0 ? 0 : 1;
}
