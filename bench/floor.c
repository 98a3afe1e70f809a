/* The least a run of the probe must do, as a yardstick for the whole program:
 * three connections in order, each sending the probe's exact request head,
 * reading the body as the response frames it (Content-Length or chunked) and
 * codes it (gzip or none), and searching the marker in the decoded body. Gzip
 * goes through zlib's own gzip reader, which checks the CRC-32 and the length
 * too. No redirects, no TLS, no connection kept: nothing that the benchmark's
 * scenarios do not need. Built static by bench/whole_process.sh, so that its
 * start costs what mevo_prog's does. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

/* The probe's body limit, and one byte more, in which inflate shows that the
 * limit was passed. Pages never touched cost nothing. */
#define LIMIT (10u << 20)
static char body[LIMIT + 1];
static size_t body_len;

/* Bytes read from the socket and not yet taken. */
static char in[65536];
static size_t in_at, in_end;
static int fd;

static int gzipped;
static int gzip_done;
static z_stream z;

static void fail(const char *what) {
    (void)!write(2, what, strlen(what));
    (void)!write(2, "\n", 1);
    exit(1);
}

static void fill(void) {
    ssize_t n = read(fd, in, sizeof in);
    if (n <= 0) fail("answer cut short");
    in_at = 0;
    in_end = (size_t)n;
}

static int next_byte(void) {
    if (in_at == in_end) fill();
    return (unsigned char)in[in_at++];
}

/* Hands on n bytes of the body as sent, to the decoded body. */
static void put(const char *data, size_t n) {
    if (!gzipped) {
        if (n > LIMIT - body_len) fail("body too large");
        memcpy(body + body_len, data, n);
        body_len += n;
        return;
    }
    if (gzip_done) fail("bytes after the gzip stream");
    z.next_in = (Bytef *)data;
    z.avail_in = (uInt)n;
    z.next_out = (Bytef *)body + body_len;
    z.avail_out = (uInt)(sizeof body - body_len);
    int rc = inflate(&z, Z_NO_FLUSH);
    body_len = sizeof body - z.avail_out;
    if (body_len > LIMIT) fail("body too large");
    if (rc == Z_STREAM_END)
        gzip_done = 1;
    else if (rc != Z_OK)
        fail("bad gzip");
    /* Output room was left, so input not taken is past the stream's end. */
    if (z.avail_in != 0) fail("bytes after the gzip stream");
}

/* Takes n bytes of the body as sent, from the socket. */
static void take(size_t n) {
    while (n > 0) {
        /* A plain body needs no copy: the socket is read straight into it. */
        if (in_at == in_end && !gzipped) {
            if (body_len == LIMIT) fail("body too large");
            size_t room = LIMIT - body_len;
            ssize_t got = read(fd, body + body_len, n < room ? n : room);
            if (got <= 0) fail("answer cut short");
            body_len += (size_t)got;
            n -= (size_t)got;
            continue;
        }
        if (in_at == in_end) fill();
        size_t k = in_end - in_at < n ? in_end - in_at : n;
        put(in + in_at, k);
        in_at += k;
        n -= k;
    }
}

static int hex(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Chunk sizes are hex; an extension after the size, and the line end, are
 * skipped. The last chunk, of size 0, ends the body; its trailer is never
 * read, as the connection is closed next. */
static void take_chunked(void) {
    for (;;) {
        size_t size = 0;
        int c, digits = 0, v;
        while ((v = hex(c = next_byte())) >= 0) {
            if (size > LIMIT) fail("chunk too large");
            size = size * 16 + (size_t)v;
            digits++;
        }
        if (digits == 0) fail("bad chunk size");
        while (c != '\n') c = next_byte();
        if (size == 0) return;
        take(size);
        if (next_byte() != '\r' || next_byte() != '\n') fail("bad chunk end");
    }
}

/* The value of a header field, or NULL; each field starts after a line feed. */
static const char *field(const char *head, const char *end, const char *name) {
    size_t len = strlen(name);
    for (const char *p = head, *nl; (nl = memchr(p, '\n', (size_t)(end - p))) != NULL;) {
        p = nl + 1;
        if (strncasecmp(p, name, len) == 0 && p[len] == ':') {
            p += len + 1;
            while (*p == ' ' || *p == '\t') p++;
            return p;
        }
    }
    return NULL;
}

static void probe(unsigned short port, const char *head, const char *marker) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fail("socket");
    struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons(port)};
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) fail("connect");
    size_t head_len = strlen(head);
    if (write(fd, head, head_len) != (ssize_t)head_len) fail("write");

    in_at = in_end = 0;
    char *end;
    while ((end = memmem(in, in_end, "\r\n\r\n", 4)) == NULL) {
        if (in_end == sizeof in) fail("head too large");
        ssize_t n = read(fd, in + in_end, sizeof in - in_end);
        if (n <= 0) fail("answer cut short");
        in_end += (size_t)n;
    }
    in_at = (size_t)(end - in) + 4;
    if (in_end < 13 || memcmp(in, "HTTP/1.1 200 ", 13) != 0) fail("status is not 200");
    const char *coding = field(in, end, "Content-Encoding");
    const char *transfer = field(in, end, "Transfer-Encoding");
    const char *length = field(in, end, "Content-Length");

    body_len = 0;
    gzipped = coding != NULL && strncasecmp(coding, "gzip", 4) == 0;
    gzip_done = 0;
    /* 16 + 15: zlib's gzip wrapper around a 32 KiB window. */
    if (gzipped && inflateInit2(&z, 16 + 15) != Z_OK) fail("inflateInit2");
    if (transfer != NULL && strncasecmp(transfer, "chunked", 7) == 0)
        take_chunked();
    else if (length != NULL)
        take(strtoul(length, NULL, 10));
    else
        fail("no Content-Length and not chunked");
    if (gzipped) {
        if (!gzip_done) fail("gzip stream cut short");
        inflateEnd(&z);
    }
    close(fd);
    if (memmem(body, body_len, marker, strlen(marker)) == NULL) fail("marker not found");
}

int main(void) {
    probe(8112,
          "GET /report.txt HTTP/1.1\r\nHost: 127.0.0.1:8112\r\nUser-Agent: mevo_http/0.1.0\r\n"
          "Accept: */*\r\naccept-encoding: gzip\r\n\r\n",
          "ALIVE");
    probe(8114,
          "GET /health HTTP/1.1\r\nHost: 127.0.0.1:8114\r\nUser-Agent: mevo_http/0.1.0\r\n"
          "Accept: */*\r\naccept-encoding: gzip\r\n\r\n",
          "zantovel_door");
    probe(8113,
          "GET /health HTTP/1.1\r\nHost: 127.0.0.1:8113\r\nUser-Agent: mevo_http/0.1.0\r\n"
          "Accept: */*\r\naccept-encoding: gzip\r\n\r\n",
          "quorl_bucket");
    static const char line[] = "quorl green\n";
    if (write(1, line, sizeof line - 1) != (ssize_t)(sizeof line - 1)) return 1;
    return 0;
}
