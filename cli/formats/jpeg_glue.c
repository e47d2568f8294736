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
    int accept_damage;
    char message[JMSG_LENGTH_MAX + 64];
    char damage[JMSG_LENGTH_MAX]; /* the first warning of corrupt data, or "" */
    JOCTET block[kBlock];
    /* The first APP1 segment of EXIF; a segment's payload is at most 65533 bytes. */
    size_t exif_size;
    unsigned char exif[65533];
};

/* Does not return. The function that last set `back` must still be running, which is why every
   entry point that can fail sets it anew. Longer words are cut to the buffer. */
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

/* libjpeg's warnings (level -1) say that the data is corrupt or ends early, where the library
   fills in what is missing and goes on; two say only that the file is of a revision or a
   colour transform it does not know, and are not shown, nor are the traces. Refused, the first
   warning of damage ends the decoding, in the library's words; accepted, it is kept for the
   caller to say. */
static void emit_message(j_common_ptr info, int level) {
    xbm_jpeg* jpeg = (xbm_jpeg*)info->client_data;
    const int code = info->err->msg_code;
    if (level >= 0 || code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM) return;
    ++info->err->num_warnings;
    if (jpeg->damage[0] != '\0') return;
    (*info->err->format_message)(info, jpeg->damage);
    if (!jpeg->accept_damage) fail_with(jpeg, jpeg->damage);
}

/* The default would print to stderr. */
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

/* Nothing to prepare: calloc left bytes_in_buffer at 0, so the first byte wanted calls
   fill_input_buffer(). */
static void init_source(j_decompress_ptr info) { (void)info; }

/* The end of the file before the end of the image is, as in libjpeg's own stdio source, its
   warning and a faked end of the image: the file is then refused as damaged, or read with the
   rest filled in where that is accepted. True at that end. */
static int fill(xbm_jpeg* jpeg) {
    const size_t got = fread(jpeg->block, 1, kBlock, jpeg->in);
    if (got == 0) {
        if (ferror(jpeg->in)) fail_with(jpeg, "the JPEG file cannot be read");
        WARNMS(&jpeg->info, JWRN_JPEG_EOF);
        jpeg->block[0] = (JOCTET)0xFF;
        jpeg->block[1] = (JOCTET)JPEG_EOI;
    }
    jpeg->source.next_input_byte = jpeg->block;
    jpeg->source.bytes_in_buffer = got == 0 ? 2 : got;
    return got == 0;
}

static boolean fill_input_buffer(j_decompress_ptr info) {
    (void)fill((xbm_jpeg*)info->client_data);
    return TRUE;
}

static void skip_input_data(j_decompress_ptr info, long count) {
    xbm_jpeg* jpeg = (xbm_jpeg*)info->client_data;
    if (count <= 0) return;
    size_t left = (size_t)count;
    while (left > jpeg->source.bytes_in_buffer) {
        left -= jpeg->source.bytes_in_buffer;
        if (fill(jpeg)) return; /* what is left to skip is not there: the faked end stays */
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

void xbm_jpeg_accept_damage(xbm_jpeg* jpeg, int accept) { jpeg->accept_damage = accept; }

const char* xbm_jpeg_damage(const xbm_jpeg* jpeg) {
    return jpeg->damage[0] != '\0' ? jpeg->damage : NULL;
}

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
    /* Set by the library at the first scan's header, which jpeg_read_header has read. */
    header->blocks = 0;
    for (int c = 0; c < jpeg->info.num_components; ++c) {
        const jpeg_component_info* component = &jpeg->info.comp_info[c];
        header->blocks += (unsigned long long)component->width_in_blocks *
                          (unsigned long long)component->height_in_blocks;
    }
    return 0;
}

int xbm_jpeg_start(xbm_jpeg* jpeg, unsigned scale_denom, int out_colour_space, unsigned* width,
                   unsigned* height, int* components) {
    if (setjmp(jpeg->back) != 0) return -1;
    /* jpeg_read_header() fills in default output settings, so the scale and colour space have to
       be set after it and before decoding starts. */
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

int xbm_jpeg_finish(xbm_jpeg* jpeg) {
    if (setjmp(jpeg->back) != 0) return -1;
    (void)jpeg_finish_decompress(&jpeg->info);
    return 0;
}
