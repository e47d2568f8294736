#include "formats/jpeg_glue.h"

#include <jerror.h>
#include <jpeglib.h>
#include <limits.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

enum { kBlock = 65536 };

struct xbm_jpeg {
    struct jpeg_decompress_struct info;
    struct jpeg_error_mgr error;
    struct jpeg_source_mgr source;
    struct jpeg_progress_mgr progress;
    jmp_buf back;
    FILE* in;
    char message[JMSG_LENGTH_MAX + 64];
    JOCTET block[kBlock];
    /* The first APP1 segment of EXIF; a segment's payload is at most 65533 bytes. */
    size_t exif_size;
    unsigned char exif[65533];
};

static void fail_with(xbm_jpeg* jpeg, const char* words) {
    snprintf(jpeg->message, sizeof jpeg->message, "%s", words);
    longjmp(jpeg->back, 1);
}

static void error_exit(j_common_ptr info) {
    xbm_jpeg* jpeg = (xbm_jpeg*)info->client_data;
    if (info->err->msg_code == JERR_NO_BACKING_STORE) {
        /* Its coefficients would not fit in what the library may take, which is set to what
           was reserved of the budget for them. */
        fail_with(jpeg, "its coefficients need more memory than was set aside for them");
    }
    char words[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, words);
    fail_with(jpeg, words);
}

/* Warnings (corrupt data the library works around) and traces are not shown. */
static void emit_message(j_common_ptr info, int level) {
    (void)info;
    (void)level;
}

static void output_message(j_common_ptr info) { (void)info; }

/* Each scan of a progressive image passes over every block of it, and nothing in the format
   bounds their number: a small file of thousands of scans would take minutes. libjpeg calls
   this as it reads, so the file is refused at the first scan past the limit. */
static void progress(j_common_ptr info) {
    xbm_jpeg* jpeg = (xbm_jpeg*)info->client_data;
    if (jpeg->info.input_scan_number > XBM_JPEG_MAX_SCANS) {
        char words[128];
        snprintf(words, sizeof words, "it has more than %d scans, the most xbm reads",
                 XBM_JPEG_MAX_SCANS);
        fail_with(jpeg, words);
    }
}

static void init_source(j_decompress_ptr info) { (void)info; }

/* Unlike libjpeg's own stdio source, the end of the file is an error, not a faked end of the
   image: a cut-off file must not pass for a whole one. */
static boolean fill_input_buffer(j_decompress_ptr info) {
    xbm_jpeg* jpeg = (xbm_jpeg*)info->client_data;
    const size_t got = fread(jpeg->block, 1, kBlock, jpeg->in);
    if (got == 0) {
        fail_with(jpeg,
                  ferror(jpeg->in) ? "the JPEG file cannot be read" : "the JPEG data ends early");
    }
    jpeg->source.next_input_byte = jpeg->block;
    jpeg->source.bytes_in_buffer = got;
    return TRUE;
}

static void skip_input_data(j_decompress_ptr info, long count) {
    xbm_jpeg* jpeg = (xbm_jpeg*)info->client_data;
    if (count <= 0) return;
    size_t left = (size_t)count;
    while (left > jpeg->source.bytes_in_buffer) {
        left -= jpeg->source.bytes_in_buffer;
        (void)fill_input_buffer(info);
    }
    jpeg->source.next_input_byte += left;
    jpeg->source.bytes_in_buffer -= left;
}

static void term_source(j_decompress_ptr info) { (void)info; }

static unsigned next_byte(j_decompress_ptr info) {
    if (info->src->bytes_in_buffer == 0) (void)fill_input_buffer(info);
    info->src->bytes_in_buffer--;
    return *info->src->next_input_byte++;
}

/* APP1: the first segment that holds EXIF is kept for its Orientation, every other skipped,
   as libjpeg skips them; a length below 2 counts as 2, as libjpeg's own skipping takes it. */
static boolean read_app1(j_decompress_ptr info) {
    xbm_jpeg* jpeg = (xbm_jpeg*)info->client_data;
    const unsigned high = next_byte(info);
    const unsigned length = (high << 8) | next_byte(info);
    const size_t payload = length < 2 ? 0 : (size_t)length - 2;
    if (jpeg->exif_size != 0 || payload < 6) {
        skip_input_data(info, (long)payload);
        return TRUE;
    }
    for (size_t i = 0; i < payload; ++i) jpeg->exif[i] = (unsigned char)next_byte(info);
    if (memcmp(jpeg->exif, "Exif\0\0", 6) == 0) jpeg->exif_size = payload;
    return TRUE;
}

const unsigned char* xbm_jpeg_exif(const xbm_jpeg* jpeg, size_t* size) {
    *size = jpeg->exif_size;
    return jpeg->exif_size == 0 ? NULL : jpeg->exif;
}

static long as_long(size_t bytes) { return (long)(bytes > LONG_MAX ? LONG_MAX : bytes); }

static int create(xbm_jpeg* jpeg, size_t max_memory) {
    if (setjmp(jpeg->back) != 0) return -1;
    jpeg_create_decompress(&jpeg->info);
    jpeg->info.mem->max_memory_to_use = as_long(max_memory);
    jpeg_set_marker_processor(&jpeg->info, JPEG_APP0 + 1, read_app1);
    return 0;
}

void xbm_jpeg_allow_memory(xbm_jpeg* jpeg, size_t max_memory) {
    jpeg->info.mem->max_memory_to_use = as_long(max_memory);
}

xbm_jpeg* xbm_jpeg_new(FILE* in, size_t max_memory) {
    xbm_jpeg* jpeg = (xbm_jpeg*)calloc(1, sizeof(xbm_jpeg));
    if (jpeg == NULL) return NULL;
    jpeg->in = in;
    jpeg->info.err = jpeg_std_error(&jpeg->error);
    jpeg->error.error_exit = error_exit;
    jpeg->error.emit_message = emit_message;
    jpeg->error.output_message = output_message;
    jpeg->info.client_data = jpeg;
    if (create(jpeg, max_memory) != 0) {
        jpeg_destroy_decompress(&jpeg->info);
        free(jpeg);
        return NULL;
    }
    jpeg->source.init_source = init_source;
    jpeg->source.fill_input_buffer = fill_input_buffer;
    jpeg->source.skip_input_data = skip_input_data;
    jpeg->source.resync_to_restart = jpeg_resync_to_restart;
    jpeg->source.term_source = term_source;
    jpeg->info.src = &jpeg->source;
    jpeg->progress.progress_monitor = progress;
    jpeg->info.progress = &jpeg->progress;
    return jpeg;
}

void xbm_jpeg_free(xbm_jpeg* jpeg) {
    if (jpeg == NULL) return;
    jpeg_destroy_decompress(&jpeg->info);
    free(jpeg);
}

const char* xbm_jpeg_message(const xbm_jpeg* jpeg) { return jpeg->message; }

int xbm_jpeg_read_header(xbm_jpeg* jpeg, xbm_jpeg_header* header) {
    if (setjmp(jpeg->back) != 0) return -1;
    if (jpeg_read_header(&jpeg->info, TRUE) != JPEG_HEADER_OK) {
        fail_with(jpeg, "the JPEG file holds no image");
    }
    header->width = jpeg->info.image_width;
    header->height = jpeg->info.image_height;
    header->components = jpeg->info.num_components;
    header->colour_space = (int)jpeg->info.jpeg_color_space;
    header->progressive = jpeg->info.progressive_mode ? 1 : 0;
    header->multi_scan = jpeg_has_multiple_scans(&jpeg->info) ? 1 : 0;
    header->adobe_inverted = jpeg->info.saw_Adobe_marker ? 1 : 0;
    return 0;
}

int xbm_jpeg_start(xbm_jpeg* jpeg, unsigned scale_denom, int out_colour_space, unsigned* width,
                   unsigned* height, int* components) {
    if (setjmp(jpeg->back) != 0) return -1;
    jpeg->info.scale_num = 1;
    jpeg->info.scale_denom = scale_denom;
    jpeg->info.out_color_space = (J_COLOR_SPACE)out_colour_space;
    jpeg_start_decompress(&jpeg->info);
    *width = jpeg->info.output_width;
    *height = jpeg->info.output_height;
    *components = jpeg->info.output_components;
    return 0;
}

int xbm_jpeg_read_row(xbm_jpeg* jpeg, unsigned char* row) {
    if (setjmp(jpeg->back) != 0) return -1;
    JSAMPROW rows[1];
    rows[0] = row;
    /* Only a suspending source returns no row; this one never suspends. */
    if (jpeg_read_scanlines(&jpeg->info, rows, 1) != 1)
        fail_with(jpeg, "the JPEG decoder gave no row");
    return 0;
}
