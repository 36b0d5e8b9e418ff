#!/usr/bin/env python3
"""A small IPP printer for vorlant's tests: it answers Get-Printer-Attributes
with the attributes of a case, named by the path of its URI
(ipp://localhost:PORT/CASE), most of them values no real printer gives;
takes Create-Job, Send-Document (keeping each document as DIR/CASE-N),
Cancel-Job and Get-Job-Attributes.

    testprinter.py PORT DIR

Case "slow" reads its documents a few KiB at a time, so that a job is
still being sent when it is canceled; case "refuse" turns every document
away once read, and case "chatty" likewise with a status message of two
lines that holds a terminal's escape sequence."""
import http.server
import os
import socketserver
import struct
import sys
import threading
import time

KEYWORD, MIME, URI, TEXT, NAME, CHARSET, LANGUAGE = 0x44, 0x49, 0x45, 0x41, 0x42, 0x47, 0x48
INTEGER, BOOLEAN, ENUM, RESOLUTION, RANGE = 0x21, 0x22, 0x23, 0x32, 0x33


def col(members):
    return ("col", members)


def size(x, y, margins=None):
    m = {"media-size": [(0, col({"x-dimension": [(INTEGER, x)], "y-dimension": [(INTEGER, y)]}))]}
    if margins is not None:
        for name, v in zip(("left", "bottom", "right", "top"), margins):
            m["media-%s-margin" % name] = [(INTEGER, v)]
    return col(m)


def pwgprinter(**changes):
    """A PWG raster printer in gray, at 300 dpi, on letter paper, with the
    attributes in `changes` (None: left out) in place of its own."""
    a = {
        "document-format-supported": [(MIME, "image/pwg-raster")],
        "pwg-raster-document-resolution-supported": [(RESOLUTION, (300, 300, 3))],
        "pwg-raster-document-type-supported": [(KEYWORD, "sgray_8")],
        "print-color-mode-supported": [(KEYWORD, "monochrome")],
        "sides-supported": [(KEYWORD, "one-sided")],
        "copies-supported": [(RANGE, (1, 1))],
        "media-default": [(KEYWORD, "na_letter_8.5x11in")],
        "media-supported": [(KEYWORD, "na_letter_8.5x11in")],
        "media-col-default": [(0, size(21590, 27940, (635, 635, 635, 635)))],
        "media-col-database": [(0, size(21590, 27940, (635, 635, 635, 635)))],
    }
    for name, value in changes.items():
        name = name.replace("_", "-")
        if value is None:
            a.pop(name, None)
        else:
            a[name] = value
    return a


CASES = {
    "plain": pwgprinter(),
    "onedpi": pwgprinter(pwg_raster_document_resolution_supported=[(RESOLUTION, (1, 1, 3))]),
    "milliondpi": pwgprinter(pwg_raster_document_resolution_supported=[(RESOLUTION, (1000000, 1000000, 3))]),
    "negativedpi": pwgprinter(pwg_raster_document_resolution_supported=[(RESOLUTION, (-300, -2**31, 3))]),
    "zeropage": pwgprinter(media_col_default=[(0, size(0, 0, (0, 0, 0, 0)))], media_col_database=None),
    "hugepage": pwgprinter(media_col_default=[(0, size(2**31 - 1, 2**31 - 1, (0, 0, 0, 0)))],
                           media_col_database=None),
    "widemargins": pwgprinter(media_col_database=[(0, size(21590, 27940, (20000, 0, 20000, 0)))]),
    "negativemargins": pwgprinter(media_col_database=[(0, size(21590, 27940, (-5000, 0, 0, 0)))]),
    "hugemargins": pwgprinter(media_col_default=[(0, size(21590, 27940))], media_col_database=None,
                              media_left_margin_supported=[(INTEGER, 2**31 - 1)],
                              media_right_margin_supported=[(INTEGER, 2**31 - 1)]),
    "extremesizes": pwgprinter(media_col_database=[(0, size(-2**31, -2**31, (0, 0, 0, 0))),
                                                   (0, size(2**31 - 1, 2**31 - 1, (0, 0, 0, 0))),
                                                   (0, size(21590, 27940, (635, 635, 635, 635)))]),
    "bare": {"document-format-supported": [(MIME, "image/pwg-raster")]},
    "wrongtypes": pwgprinter(pwg_raster_document_resolution_supported=[(KEYWORD, "600dpi")],
                             copies_supported=[(TEXT, "1-999")], media_col_default=[(INTEGER, 5)],
                             media_col_database=[(KEYWORD, "letter")], sides_supported=[(INTEGER, 2)],
                             media_default=[(INTEGER, 7)]),
    "noformat": pwgprinter(document_format_supported=None),
    "jpegonly": pwgprinter(document_format_supported=[(MIME, "image/jpeg")]),
    "manycopies": pwgprinter(copies_supported=[(RANGE, (1, 2**31 - 1))]),
    "pdfnocopies": pwgprinter(document_format_supported=[(MIME, "application/pdf")]),
    "refuse": pwgprinter(),
    "chatty": pwgprinter(),
    "slow": pwgprinter(),
}

jobs = {}  # job id -> [case, state]
lock = threading.Lock()
folder = "."


def encode(groups, status, request_id):
    out = bytearray(struct.pack(">BBHI", 2, 0, status, request_id))

    def value(tag, name, v):
        if tag == 0:  # a collection
            out.extend(struct.pack(">BH", 0x34, len(name)) + name.encode() + struct.pack(">H", 0))
            for member, values in v[1].items():
                out.extend(struct.pack(">BHH", 0x4A, 0, len(member)) + member.encode())
                for t, mv in values:
                    value(t, "", mv)
            out.extend(struct.pack(">BHH", 0x37, 0, 0))
            return
        if tag in (INTEGER, ENUM):
            data = struct.pack(">i", v)
        elif tag == BOOLEAN:
            data = bytes([1 if v else 0])
        elif tag == RANGE:
            data = struct.pack(">ii", *v)
        elif tag == RESOLUTION:
            data = struct.pack(">iib", *v)
        else:
            data = v.encode()
        out.extend(struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(data)) + data)

    for group, attributes in groups:
        out.append(group)
        for name, values in attributes.items():
            for i, (tag, v) in enumerate(values):
                value(tag, name if i == 0 else "", v)
    out.append(0x03)
    return bytes(out)


def decode(body):
    """The operation, request id, attributes (name -> first value's bytes)
    and what follows the attributes."""
    _, operation, request_id = struct.unpack(">HHI", body[:8])
    at, attributes, name = 8, {}, ""
    while at < len(body):
        tag = body[at]
        at += 1
        if tag == 0x03:
            break
        if tag < 0x10:
            continue
        n = struct.unpack(">H", body[at:at + 2])[0]
        if n:
            name = body[at + 2:at + 2 + n].decode()
        at += 2 + n
        m = struct.unpack(">H", body[at:at + 2])[0]
        attributes.setdefault(name, body[at + 2:at + 2 + m])
        at += 2 + m
    return operation, request_id, attributes, body[at:]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self, slow):
        """The request's body, chunked or of a length; a slow case reads
        it a few KiB at a time."""
        def read(n):
            data = bytearray()
            while len(data) < n:
                piece = self.rfile.read(min(n - len(data), 4096 if slow else n))
                if not piece:
                    raise ConnectionError
                data.extend(piece)
                if slow:
                    time.sleep(0.02)
            return bytes(data)
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = bytearray()
            while True:
                line = self.rfile.readline()
                if not line:
                    raise ConnectionError
                n = int(line.split(b";")[0].strip() or b"0", 16)
                if n == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(data)
                data.extend(read(n))
                self.rfile.readline()
        return read(int(self.headers.get("Content-Length", "0")))

    def do_POST(self):
        case = self.path.strip("/").split("/")[-1]
        try:
            body = self.body(case == "slow")
        except ConnectionError:
            return
        operation, request_id, attributes, document = decode(body)
        status, groups = 0, []
        job_id = 0
        if "job-id" in attributes:
            job_id = struct.unpack(">i", attributes["job-id"])[0]
        if operation == 0x000B:  # Get-Printer-Attributes
            printer = dict(CASES.get(case, {}))
            printer["printer-uri-supported"] = [(URI, "ipp://localhost:%d/%s" % (self.server.server_port, case))]
            printer["uri-security-supported"] = [(KEYWORD, "none")]
            printer["uri-authentication-supported"] = [(KEYWORD, "none")]
            printer["printer-name"] = [(NAME, case)]
            printer["printer-state"] = [(ENUM, 3)]
            printer["operations-supported"] = [(ENUM, op) for op in (0x0002, 0x0004, 0x0005, 0x0006, 0x0008,
                                                                     0x0009, 0x000A, 0x000B)]
            groups.append((0x04, printer))
        elif operation == 0x0005:  # Create-Job
            with lock:
                job_id = len(jobs) + 1
                jobs[job_id] = [case, 3]
            job = {"job-id": [(INTEGER, job_id)], "job-state": [(ENUM, 3)],
                   "job-uri": [(URI, "ipp://localhost:%d/%s/%d" % (self.server.server_port, case, job_id))]}
            groups.append((0x02, job))
            if case == "slow":
                open(os.path.join(folder, "slow-%d.begun" % job_id), "w").close()
        elif operation == 0x0006 and job_id in jobs:  # Send-Document
            with open(os.path.join(folder, "%s-%d" % (case, job_id)), "wb") as f:
                f.write(document)
            with lock:
                if case in ("refuse", "chatty"):
                    status = 0x040A
                elif jobs[job_id][1] == 3:
                    jobs[job_id][1] = 9
            groups.append((0x02, {"job-id": [(INTEGER, job_id)], "job-state": [(ENUM, jobs[job_id][1])]}))
        elif operation == 0x0008 and job_id in jobs:  # Cancel-Job
            with lock:
                jobs[job_id][1] = 7
        elif operation == 0x0009 and job_id in jobs:  # Get-Job-Attributes
            groups.append((0x02, {"job-id": [(INTEGER, job_id)], "job-state": [(ENUM, jobs[job_id][1])]}))
        else:
            status = 0x0406  # client-error-not-found
        operational = {"attributes-charset": [(CHARSET, "utf-8")],
                       "attributes-natural-language": [(LANGUAGE, "en")]}
        # A status message of two lines, with a terminal's escape in it.
        if case == "chatty" and status != 0:
            operational["status-message"] = [(TEXT, "tray\n\x1b]0;owned\x07 empty")]
        data = encode([(0x01, operational)] + groups, status, request_id)
        self.send_response(200)
        self.send_header("Content-Type", "application/ipp")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    folder = sys.argv[2]
    Server(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
