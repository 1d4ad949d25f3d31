/* gmime_extract.c - the GMime 3 peer of the conversion benchmark: parses
 * each message named in a list file and writes every leaf part's decoded
 * content to a file of its own.
 *
 *   gmime_extract LISTFILE OUTDIR
 *
 * LISTFILE holds one message path per line.  Part K of message M becomes
 * OUTDIR/M-K (M and K counted from 1; forwarded messages, message/rfc822,
 * are descended into, at most 64 levels deep).  The parser reads from a
 * file stream and keeps only offsets into it, and each part is decoded
 * from the file into its output file through GMime's filters, so memory
 * does not grow with a part's size.  Exit status 0 when every message was
 * parsed and written, 1 when one could not be (the reason on stderr; the
 * rest are still done), 2 on bad arguments. */
#include <errno.h>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int failures;

static void write_part(GMimePart *part, const char *outdir, unsigned message, unsigned *index) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%u-%u", outdir, message, ++*index);
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        fprintf(stderr, "gmime_extract: %s: %s\n", path, strerror(errno));
        ++failures;
        return;
    }
    GMimeStream *out = g_mime_stream_fs_new(fd); /* owns fd */
    if (content != NULL && g_mime_data_wrapper_write_to_stream(content, out) < 0) {
        fprintf(stderr, "gmime_extract: cannot write %s\n", path);
        ++failures;
    }
    /* Closed without a flush: GMime's flush of a file stream is an fsync,
     * which none of the other tools does. */
    if (g_mime_stream_close(out) < 0) ++failures;
    g_object_unref(out);
}

static void walk(GMimeObject *object, const char *outdir, unsigned message, unsigned *index, int depth) {
    if (object == NULL || depth > 64) return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        int n = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < n; ++i)
            walk(g_mime_multipart_get_part(multipart, i), outdir, message, index, depth + 1);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner != NULL) walk(g_mime_message_get_mime_part(inner), outdir, message, index, depth + 1);
    } else if (GMIME_IS_PART(object)) {
        write_part(GMIME_PART(object), outdir, message, index);
    }
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: gmime_extract LISTFILE OUTDIR\n");
        return 2;
    }
    FILE *list = fopen(argv[1], "r");
    if (list == NULL) {
        perror(argv[1]);
        return 2;
    }
    g_mime_init();
    char line[4096];
    unsigned message = 0;
    while (fgets(line, sizeof line, list) != NULL) {
        line[strcspn(line, "\r\n")] = 0;
        if (line[0] == 0) continue;
        ++message;
        int fd = open(line, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            fprintf(stderr, "gmime_extract: %s: %s\n", line, strerror(errno));
            ++failures;
            continue;
        }
        GMimeStream *stream = g_mime_stream_fs_new(fd);
        GMimeParser *parser = g_mime_parser_new_with_stream(stream);
        g_mime_parser_set_persist_stream(parser, TRUE);
        GMimeMessage *parsed = g_mime_parser_construct_message(parser, NULL);
        if (parsed == NULL) {
            fprintf(stderr, "gmime_extract: %s: not a message\n", line);
            ++failures;
        } else {
            unsigned index = 0;
            walk(g_mime_message_get_mime_part(parsed), argv[2], message, &index, 0);
            g_object_unref(parsed);
        }
        g_object_unref(parser);
        g_object_unref(stream);
    }
    fclose(list);
    g_mime_shutdown();
    return failures ? 1 : 0;
}
