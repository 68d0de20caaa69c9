"""A download source for the benchmarks: one file on one loopback address, paced as a whole.

Single ranges only. The cap holds for all the address's connections together from the first
byte, with no burst (nginx's per-request limit_rate lets a 1.25 MiB block through at full
speed). Every body byte is counted as it is handed to the socket, so a caller can watch a
download's progress on the server side whatever the length of its requests: nginx logs a
request only when it ends.
"""
import http.server
import re
import sys
import threading
import time

CHUNK = 64 * 1024


class ByteCounter:
    def __init__(self):
        self.lock = threading.Lock()
        self.total = 0

    def add(self, n):
        with self.lock:
            self.total += n


class PacedSource(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, port, data, rate, counter):
        self.data, self.rate, self.counter = memoryview(data), rate, counter
        self.lock = threading.Lock()
        self.next_free = 0.0
        super().__init__((address, port), RangeHandler)

    def handle_error(self, request, client_address):
        # A killed client resets its connections: expected here, not worth a trace.
        if not isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            super().handle_error(request, client_address)

    def pace(self, n):
        # A virtual clock of when the address's wire is free again: the cap holds for all
        # its connections together, from the first byte.
        with self.lock:
            self.next_free = max(self.next_free, time.monotonic()) + n / self.rate
            until = self.next_free
        time.sleep(max(0.0, until - time.monotonic()))


class RangeHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        data = self.server.data
        first, last = 0, len(data) - 1
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if m:
            first = int(m.group(1))
            last = min(int(m.group(2)) if m.group(2) else last, len(data) - 1)
            if first > last:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{len(data)}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {first}-{last}/{len(data)}")
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(last - first + 1))
        self.end_headers()
        try:
            position = first
            while position <= last:
                n = min(CHUNK, last + 1 - position)
                self.server.pace(n)
                self.wfile.write(data[position:position + n])
                self.server.counter.add(n)
                position += n
        except (BrokenPipeError, ConnectionResetError):
            pass


def start_sources(addresses, port, data, rates, counter):
    """One PacedSource per address (rates[i] bytes a second for addresses[i]), serving."""
    sources = [PacedSource(a, port, data, r, counter) for a, r in zip(addresses, rates)]
    for s in sources:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    return sources
