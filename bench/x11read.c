/* A peer for the benchmark: reads each XBM file with libX11's XReadBitmapFileData and touches
 * every byte of the bitmap. It does the whole conversion when asked, as xbm convert does:
 * -o FILE writes the (single) image as PBM, -d FOLDER writes each image as FOLDER/<name>.pbm.
 * Without either it only reads, which is kept as a figure of its own. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char reversed(unsigned char b) {
    b = (unsigned char)((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = (unsigned char)((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return (unsigned char)((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

/* The PBM written in one piece: the peer at its best, not held back by a byte-wise writer. */
static int writePbm(const char* pbm, unsigned width, unsigned height, unsigned char* data,
                    size_t bytes) {
    FILE* out = fopen(pbm, "wb");
    if (out == NULL) return 1;
    for (size_t i = 0; i < bytes; ++i) data[i] = reversed(data[i]);
    int failed =
        fprintf(out, "P4\n%u %u\n", width, height) < 0 || fwrite(data, 1, bytes, out) != bytes;
    if (fclose(out) != 0) failed = 1;
    return failed;
}

static int readOne(const char* name, const char* pbm, const char* folder, unsigned long* sum) {
    unsigned int width = 0, height = 0;
    unsigned char* data = NULL;
    int xHot = 0, yHot = 0;
    if (XReadBitmapFileData(name, &width, &height, &data, &xHot, &yHot) != BitmapSuccess) {
        fprintf(stderr, "x11read: %s: not read\n", name);
        return 1;
    }
    const size_t rowBytes = (width + 7) / 8;
    const size_t bytes = rowBytes * height;
    for (size_t i = 0; i < bytes; ++i) *sum = *sum * 31 + data[i];
    int failed = 0;
    char path[4096];
    if (folder != NULL) {
        const char* base = strrchr(name, '/');
        base = base != NULL ? base + 1 : name;
        size_t stem = strlen(base);
        if (stem > 4 && strcmp(base + stem - 4, ".xbm") == 0) stem -= 4;
        if (snprintf(path, sizeof path, "%s/%.*s.pbm", folder, (int)stem, base) >=
            (int)sizeof path) {
            failed = 1;
        }
        pbm = path;
    }
    if (!failed && pbm != NULL) failed = writePbm(pbm, width, height, data, bytes);
    XFree(data);
    if (failed) fprintf(stderr, "x11read: %s: not written\n", pbm);
    return failed;
}

int main(int argc, char** argv) {
    unsigned long sum = 0;
    const char* pbm = NULL;
    const char* folder = NULL;
    int first = 1;
    while (argc > first + 1 && (strcmp(argv[first], "-o") == 0 || strcmp(argv[first], "-d") == 0)) {
        if (argv[first][1] == 'o')
            pbm = argv[first + 1];
        else
            folder = argv[first + 1];
        first += 2;
    }
    if (argc > first && strcmp(argv[first], "-l") == 0 && argc > first + 1) {
        FILE* list = fopen(argv[first + 1], "r");
        char line[4096];
        if (list == NULL) return 1;
        while (fgets(line, sizeof line, list) != NULL) {
            line[strcspn(line, "\r\n")] = 0;
            if (line[0] != 0 && readOne(line, NULL, folder, &sum) != 0) return 1;
        }
        fclose(list);
    } else {
        for (int i = first; i < argc; ++i) {
            if (readOne(argv[i], pbm, folder, &sum) != 0) return 1;
        }
    }
    printf("checksum %lx\n", sum);
    return 0;
}
