/* The limit a decoder of XBM text with 8-bit elements can come near: it checks nothing, reads
 * 1 MiB pieces, finds each 'x' of the data with AVX2 or SSE2 where the processor has them, and
 * turns the two hex digits after it into the PBM byte by one table indexed by both characters
 * (the bit order reversed in the same look-up), written to a PBM file in 1 MiB pieces. Text it
 * was not made for (16-bit elements, names holding an 'x' after the brace, short elements)
 * gives wrong pixels, which the bench's check reports; it is a yardstick, not a reader.
 *
 *   proto_decode IN.xbm OUT.pbm
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HAVE_X86 1
#endif

enum { PIECE = 1 << 20 };

static uint8_t pair_to_byte[65536];
static uint8_t out_buf[PIECE];
static size_t out_len;
static int out_fd;

static int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

static uint8_t reversed(unsigned v) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1u) << (7 - i);
    return (uint8_t)r;
}

static void make_table(void) {
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b) {
            unsigned v = (unsigned)(hex_value((int)a) << 4 | hex_value((int)b));
            /* Indexed by the two characters as they lie in memory, first one low. */
            pair_to_byte[a | b << 8] = reversed(v);
        }
}

static void flush_out(void) {
    size_t done = 0;
    while (done < out_len) {
        ssize_t n = write(out_fd, out_buf + done, out_len - done);
        if (n <= 0) {
            perror("proto_decode: write");
            exit(1);
        }
        done += (size_t)n;
    }
    out_len = 0;
}

static inline void emit(const uint8_t* digits) {
    out_buf[out_len++] = pair_to_byte[digits[0] | digits[1] << 8];
    if (out_len == PIECE) flush_out();
}

/* Each scanner handles every 'x' at an index below end; the two digits after it are there. */
static size_t scan_scalar(const uint8_t* p, size_t from, size_t end) {
    for (size_t i = from; i < end; ++i)
        if (p[i] == 'x') emit(p + i + 1);
    return end;
}

#ifdef HAVE_X86
__attribute__((target("sse2"))) static size_t scan_sse2(const uint8_t* p, size_t from, size_t end) {
    const __m128i x = _mm_set1_epi8('x');
    size_t i = from;
    for (; i + 16 <= end; i += 16) {
        unsigned m = (unsigned)_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(p + i)), x));
        while (m) {
            emit(p + i + (unsigned)__builtin_ctz(m) + 1);
            m &= m - 1;
        }
    }
    return scan_scalar(p, i, end);
}

__attribute__((target("avx2"))) static size_t scan_avx2(const uint8_t* p, size_t from, size_t end) {
    const __m256i x = _mm256_set1_epi8('x');
    size_t i = from;
    for (; i + 32 <= end; i += 32) {
        unsigned m = (unsigned)_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i*)(p + i)), x));
        while (m) {
            emit(p + i + (unsigned)__builtin_ctz(m) + 1);
            m &= m - 1;
        }
    }
    return scan_scalar(p, i, end);
}
#endif

static long define_value(const char* text, const char* suffix) {
    const char* at = strstr(text, suffix);
    return at ? strtol(at + strlen(suffix), NULL, 10) : -1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: proto_decode IN.xbm OUT.pbm\n");
        return 2;
    }
    int in = open(argv[1], O_RDONLY);
    out_fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out_fd < 0) {
        perror("proto_decode: open");
        return 1;
    }
    size_t (*scan)(const uint8_t*, size_t, size_t) = scan_scalar;
#ifdef HAVE_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        scan = scan_avx2;
    else if (__builtin_cpu_supports("sse2"))
        scan = scan_sse2;
#endif
    make_table();
    static uint8_t buf[PIECE + 64];
    size_t have = 0;
    ssize_t n;
    /* The header: everything up to the brace, kept whole in the first piece. */
    while ((n = read(in, buf + have, PIECE - have)) > 0) {
        have += (size_t)n;
        if (memchr(buf, '{', have) || have == PIECE) break;
    }
    uint8_t* brace = memchr(buf, '{', have);
    if (brace == NULL) {
        fprintf(stderr, "proto_decode: no '{' in the first MiB\n");
        return 1;
    }
    *brace = 0;
    long width = define_value((const char*)buf, "_width ");
    long height = define_value((const char*)buf, "_height ");
    if (width <= 0 || height <= 0) {
        fprintf(stderr, "proto_decode: no width or height\n");
        return 1;
    }
    out_len = (size_t)snprintf((char*)out_buf, 64, "P4\n%ld %ld\n", width, height);
    size_t start = (size_t)(brace - buf) + 1;
    for (;;) {
        /* The last two bytes may be the digits of an 'x' before them: kept for the next piece. */
        size_t end = have >= 2 ? have - 2 : 0;
        if (end > start) scan(buf, start, end);
        size_t keep = have - (end > start ? end : start);
        memmove(buf, buf + have - keep, keep);
        have = keep;
        start = 0;
        n = read(in, buf + have, PIECE);
        if (n < 0) {
            perror("proto_decode: read");
            return 1;
        }
        if (n == 0) break;
        have += (size_t)n;
    }
    flush_out();
    close(in);
    return close(out_fd) == 0 ? 0 : 1;
}
