"""A folder served over HTTP on 127.0.0.1, in threads of this process: by
Python's own http.server, which ignores the Range header and sends whole
files, or with single byte ranges honoured (206 replies). The server keeps
a list of the requests it answered, (path, Range header, status)."""

import functools
import http.server
import os
import re
import threading
import time


class _Handler(http.server.SimpleHTTPRequestHandler):
    """Python's handler, quiet, noting each request, each GET held back by
    the server's `delay` seconds."""

    def log_request(self, code="-", size="-"):
        self.server.requests.append((self.path, self.headers.get("Range"), int(code)))

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.server.delay:
            time.sleep(self.server.delay)
        super().do_GET()


class _RangeHandler(_Handler):
    """The handler, with `Range: bytes=FIRST-[LAST]` honoured."""

    left = None  # bytes of the range still to send

    def send_head(self):
        self.left = None
        asked = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        path = self.translate_path(self.path)
        if asked is None or not os.path.isfile(path):
            return super().send_head()
        size = os.path.getsize(path)
        first = int(asked.group(1))
        last = min(int(asked.group(2)) if asked.group(2) else size - 1, size - 1)
        if first > last:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        file = open(path, "rb")
        file.seek(first)
        self.send_response(206)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        self.send_header("Content-Length", str(last - first + 1))
        self.end_headers()
        self.left = last - first + 1
        return file

    def copyfile(self, source, outputfile):
        if self.left is None:
            return super().copyfile(source, outputfile)
        # The headers are sent (the handler's writes are not buffered).
        self.connection.sendfile(source, source.tell(), self.left)
        return None


class Server:
    """Serves `folder` until closed; `url` is its root, with a slash.

    python3 http_files.py FOLDER serves it with ranges, printing its URL."""

    def __init__(self, folder, ranges, delay=0.0):
        handler = functools.partial(_RangeHandler if ranges else _Handler, directory=str(folder))
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.httpd.daemon_threads = True
        self.httpd.requests = []
        self.httpd.delay = delay
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def requests(self):
        return self.httpd.requests

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


if __name__ == "__main__":
    import sys
    with Server(sys.argv[1], ranges=True) as served:
        print(served.url, flush=True)
        threading.Event().wait()
