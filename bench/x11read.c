/* A peer for the benchmark: reads each XBM file with libX11's XReadBitmapFileData and touches
 * every byte of the bitmap. With -o FILE it also writes the (single) image as PBM. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

static unsigned char reversed(unsigned char b) {
    b = (unsigned char)((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = (unsigned char)((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return (unsigned char)((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

static int readOne(const char* name, const char* pbm, unsigned long* sum) {
    unsigned int width = 0, height = 0;
    unsigned char* data = NULL;
    int xHot = 0, yHot = 0;
    if (XReadBitmapFileData(name, &width, &height, &data, &xHot, &yHot) != BitmapSuccess) {
        fprintf(stderr, "x11read: %s: not read\n", name);
        return 1;
    }
    const size_t rowBytes = (width + 7) / 8;
    for (size_t i = 0; i < rowBytes * height; ++i) *sum = *sum * 31 + data[i];
    if (pbm != NULL) {
        FILE* out = fopen(pbm, "wb");
        if (out == NULL) return 1;
        fprintf(out, "P4\n%u %u\n", width, height);
        for (size_t i = 0; i < rowBytes * height; ++i) fputc(reversed(data[i]), out);
        if (fclose(out) != 0) return 1;
    }
    XFree(data);
    return 0;
}

int main(int argc, char** argv) {
    unsigned long sum = 0;
    const char* pbm = NULL;
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "-o") == 0) {
        pbm = argv[2];
        first = 3;
    }
    if (argc > first && strcmp(argv[first], "-l") == 0 && argc > first + 1) {
        FILE* list = fopen(argv[first + 1], "r");
        char line[4096];
        if (list == NULL) return 1;
        while (fgets(line, sizeof line, list) != NULL) {
            line[strcspn(line, "\r\n")] = 0;
            if (line[0] != 0 && readOne(line, NULL, &sum) != 0) return 1;
        }
        fclose(list);
    } else {
        for (int i = first; i < argc; ++i) {
            if (readOne(argv[i], pbm, &sum) != 0) return 1;
        }
    }
    printf("checksum %lx\n", sum);
    return 0;
}
