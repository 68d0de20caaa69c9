// The least a paced download can cost: one HTTP GET on loopback, read into one 512 KiB buffer
// and written to a file allocated beforehand, nothing else. With a cap it pauses its reads as
// kxget's cap does (a pause once the bytes run 100 ms or more ahead of the cap, 100 ms of
// credit at most), so its CPU per GiB paced against unpaced is what the kernel and the machine
// charge for the pauses themselves, whatever an engine around them does. The bench compiles it
// into its work folder.
//
//   paced_reader MIB_PER_S(0: no cap) ADDRESS PORT PATH OUT
#define _GNU_SOURCE  // strcasestr
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kBuffer = 512 * 1024 };
static const double kLeastHold = 0.1, kBurst = 0.1;

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int Fail(const char* why) {
    fprintf(stderr, "paced_reader: %s\n", why);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        return Fail("usage: paced_reader MIB_PER_S ADDRESS PORT PATH OUT");
    }
    const double rate = atof(argv[1]) * 1048576.0;
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons(atoi(argv[3]))};
    if (inet_pton(AF_INET, argv[2], &address.sin_addr) != 1) {
        return Fail("not an IPv4 address");
    }
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0 || connect(sock, (struct sockaddr*)&address, sizeof address) != 0) {
        return Fail("cannot connect");
    }
    static char buffer[kBuffer];
    int n = snprintf(buffer, sizeof buffer,
                     "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n", argv[4], argv[2]);
    if (write(sock, buffer, (size_t)n) != n) {
        return Fail("cannot send the request");
    }
    // The head, and whatever of the body came with it.
    size_t have = 0;
    char* body = NULL;
    while (!body) {
        const ssize_t got = read(sock, buffer + have, sizeof buffer - 1 - have);
        if (got <= 0) {
            return Fail("the connection closed in the head");
        }
        have += (size_t)got;
        buffer[have] = '\0';
        body = strstr(buffer, "\r\n\r\n");
    }
    body += 4;
    if (strncmp(buffer, "HTTP/1.1 200", 12) != 0) {
        return Fail("not a 200");
    }
    const char* length = strcasestr(buffer, "\r\nContent-Length:");
    if (!length || length > body) {
        return Fail("no Content-Length");
    }
    long long left = atoll(length + 17);
    // Allocated before it is written, as kxget allocates its data file.
    const int out = open(argv[5], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const size_t first = have - (size_t)(body - buffer);
    if (out < 0 || posix_fallocate(out, 0, (off_t)left) != 0 ||
        write(out, body, first) != (ssize_t)first) {
        return Fail("cannot write the file");
    }
    left -= (long long)first;
    double bookedUntil = 0;
    while (left > 0) {
        const ssize_t got = read(sock, buffer, left < kBuffer ? (size_t)left : kBuffer);
        if (got <= 0) {
            return Fail("the connection closed in the body");
        }
        if (write(out, buffer, (size_t)got) != got) {
            return Fail("cannot write the file");
        }
        left -= got;
        if (rate > 0) {
            const double now = Now();
            const double start = bookedUntil > now - kBurst ? bookedUntil : now - kBurst;
            bookedUntil = start + (double)got / rate;
            if (start - now >= kLeastHold) {
                const double hold = start - now;
                struct timespec wait = {(time_t)hold, (long)((hold - (double)(time_t)hold) * 1e9)};
                nanosleep(&wait, NULL);
            }
        }
    }
    return close(out) == 0 ? 0 : Fail("cannot write the file");
}
