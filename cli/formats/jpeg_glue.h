/* libjpeg behind functions that return instead of jumping: libjpeg reports a fatal error by
   calling error_exit, whose default ends the process. Here it jumps back to the glue function
   that was called, in C, where no C++ object lives across the jump; the caller sees -1 and
   the library's words. Nothing is printed. */
#ifndef XBM_JPEG_GLUE_H
#define XBM_JPEG_GLUE_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xbm_jpeg xbm_jpeg;

/* The most scans an image may have (a progressive one has some ten as encoders write it);
   past it the decoder fails, as libjpeg-turbo's own tools refuse such files. */
#define XBM_JPEG_MAX_SCANS 500

typedef struct xbm_jpeg_header {
    unsigned width;
    unsigned height;
    int components;
    int colour_space; /* a J_COLOR_SPACE */
    int progressive;
    int multi_scan;     /* progressive, or sequential in several scans: gathered whole */
    int adobe_inverted; /* CMYK stored inverted, as Adobe's programs write it */
    /* The 8 x 8 blocks of every component together, each coded with a bit at least in a
       whole image (and at most 3 x 2^26 x 16 at the format's largest sides). */
    unsigned long long blocks;
} xbm_jpeg_header;

/* NULL when memory runs out. Virtual arrays (the coefficients of an image of several scans)
   may take at most max_memory bytes. The stream stays the caller's. */
xbm_jpeg* xbm_jpeg_new(FILE* in, size_t max_memory);
void xbm_jpeg_free(xbm_jpeg* jpeg);
/* Raises (or lowers) what the virtual arrays may take, before xbm_jpeg_start. */
void xbm_jpeg_allow_memory(xbm_jpeg* jpeg, size_t max_memory);
/* The words of the last failure. */
const char* xbm_jpeg_message(const xbm_jpeg* jpeg);
/* libjpeg's warnings of corrupt data, or of data that ends early, are failures (in its words,
   which xbm_jpeg_damage then gives too) unless accepted, before xbm_jpeg_read_header; then the
   decoding goes on as the library makes of the data. */
void xbm_jpeg_accept_damage(xbm_jpeg* jpeg, int accept);
/* The words of the first such warning, or NULL when there was none. */
const char* xbm_jpeg_damage(const xbm_jpeg* jpeg);

/* Each returns 0, or -1 after a failure (then only xbm_jpeg_free is left to call). */
int xbm_jpeg_read_header(xbm_jpeg* jpeg, xbm_jpeg_header* header);
/* Decodes at 1/scale_denom of the size (1, 2, 4 or 8) with out_colour_space's samples;
   the output's size and samples a pixel come back. */
int xbm_jpeg_start(xbm_jpeg* jpeg, unsigned scale_denom, int out_colour_space, unsigned* width,
                   unsigned* height, int* components);
int xbm_jpeg_read_row(xbm_jpeg* jpeg, unsigned char* row);
/* After the last row: reads the rest of the image to its end marker, so that damage there is
   found too. */
int xbm_jpeg_finish(xbm_jpeg* jpeg);

/* The payload of the first APP1 segment that begins "Exif\0\0", as read so far (the header's
   segments once xbm_jpeg_read_header returned), or NULL and 0; valid until xbm_jpeg_free. Only
   that segment is kept, in a fixed block: the file's other APP1 segments are skipped. */
const unsigned char* xbm_jpeg_exif(const xbm_jpeg* jpeg, size_t* size);

#ifdef __cplusplus
}
#endif

#endif
