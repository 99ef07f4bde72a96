#!/usr/bin/env python3
"""Loopback order-server peer for the tests.

Serves plain HTTP, HTTPS (when given a certificate) and a small forward proxy on 127.0.0.1,
each on an ephemeral port, and writes the ports to <root>/ready.json. All state lives in files
under the root folder, so a test can prepare and inspect it:

  ready.json        {"http_port", "https_port", "proxy_port", "pid", ...plug-in entries}
  requests.jsonl    one JSON record per request (control requests excepted)
  bodies/<seq>.bin  request bodies above BODY_INLINE_LIMIT
  parts/            file parts of multipart requests, <seq>-<index>-<file name>
  downloads/        files served at /downloads/<name>
  uploads/<n>/      one upload at /upload: fields.json and its files
  state/            faults.json, answers.json, scenario.json, proxy.json

A fault (per path, "*" for every path) answers "status" in place of the handler's answer,
"close"s the connection without a byte, sends half the answer and closes ("drop"), or waits
"delay_ms" first; "times" limits it to the first N requests. With "after" the handler runs
(the server acts) before the status or the close; with "mode" only requests whose form field
"mode" has that value meet the fault. "body" gives the status answer's body (default "fault
<status>"); "unframed" sends it without Content-Length and closes after it, so a body cut
short cannot be told from a whole one.

Handlers are chosen by path from a registry (Peer.route). Modules named peer_*.py beside this
script are imported at start; each may define setup(peer), called before the servers start, to
register handlers and read the scenario (peer.scenario()), and start(peer), called once the
ports are known, to start a side server and add entries to the ready file (peer.ready_extra) -
e.g. the order-server script modes or an FTP side.
"""

import argparse
import base64
import importlib
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BODY_INLINE_LIMIT = 64 * 1024
LOOPBACK_HOSTS = {"127.0.0.1", "localhost", "::1", "[::1]"}


class Answer:
    """An HTTP answer: status, body bytes, content type and extra headers (name, value)."""

    def __init__(self, status=200, body=b"", content_type="text/plain; charset=utf-8",
                 headers=None):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = list(headers or [])


class Request:
    """A parsed request as handlers see it and as the log records it."""

    def __init__(self, server, method, target, headers, body):
        self.server = server
        self.method = method
        self.target = target
        self.headers = headers  # list of (name, value)
        self.body = body
        split = urllib.parse.urlsplit(target)
        self.path = urllib.parse.unquote(split.path) if split.path else target
        self.query = split.query
        self.query_fields = urllib.parse.parse_qsl(split.query, keep_blank_values=True)
        self.form = []
        self.json = None
        self.parts = []  # dicts: name, filename, content_type, size, crc32, value, data

        ctype = self.header("Content-Type").lower()
        if ctype.startswith("application/x-www-form-urlencoded"):
            self.form = urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True,
                                               encoding="utf-8", errors="replace")
        elif ctype.startswith("application/json"):
            try:
                self.json = json.loads(body.decode("utf-8"))
            except ValueError:
                self.json = None
        elif ctype.startswith("multipart/form-data"):
            boundary = header_param(self.header("Content-Type"), "boundary")
            if boundary:
                self.parts = parse_multipart(body, boundary.encode("latin-1"))

    def header(self, name):
        lname = name.lower()
        for key, value in self.headers:
            if key.lower() == lname:
                return value
        return ""

    def field(self, name):
        """First form or plain multipart field of that name, else None."""
        for key, value in self.form:
            if key == name:
                return value
        for part in self.parts:
            if part["name"] == name and part["filename"] is None:
                return part["value"]
        return None


def header_param(value, name):
    """A parameter of a header value such as Content-Type or Content-Disposition."""
    for piece in value.split(";")[1:]:
        key, _, val = piece.strip().partition("=")
        if key.strip().lower() == name:
            val = val.strip()
            if len(val) >= 2 and val[0] == '"' and val[-1] == '"':
                val = val[1:-1].replace('\\"', '"').replace("\\\\", "\\")
            return val
    return None


def parse_multipart(body, boundary):
    """Parts of a multipart/form-data body, in order."""
    parts = []
    delimiter = b"--" + boundary
    pos = body.find(delimiter)
    if pos < 0:
        return parts
    pos += len(delimiter)
    while True:
        if body[pos:pos + 2] == b"--":
            break
        if body[pos:pos + 2] == b"\r\n":
            pos += 2
        head_end = body.find(b"\r\n\r\n", pos)
        if head_end < 0:
            break
        head = body[pos:head_end].decode("utf-8", "replace")
        data_start = head_end + 4
        data_end = body.find(b"\r\n" + delimiter, data_start)
        if data_end < 0:
            break
        data = body[data_start:data_end]
        pos = data_end + 2 + len(delimiter)
        disposition = ""
        ctype = ""
        for line in head.split("\r\n"):
            key, _, val = line.partition(":")
            if key.strip().lower() == "content-disposition":
                disposition = val.strip()
            elif key.strip().lower() == "content-type":
                ctype = val.strip()
        filename = header_param(disposition, "filename")
        parts.append({
            "name": header_param(disposition, "name") or "",
            "filename": filename,
            "content_type": ctype,
            "size": len(data),
            "crc32": "%08X" % (zlib.crc32(data) & 0xFFFFFFFF),
            "value": data.decode("utf-8", "replace") if filename is None else None,
            "data": data,
        })
    return parts


def safe_name(name):
    """A file name without folders, usable inside one of the root's folders."""
    base = name.replace("\\", "/").split("/")[-1]
    base = "".join(c for c in base if c not in "\0")
    if base in ("", ".", ".."):
        base = "file"
    return base


class Peer:
    """Shared state: root folder, log, state files, handler registry."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.lock = threading.Lock()
        self.seq = 0
        self.upload_seq = 0
        self.routes = []  # (matcher, handler); first match wins
        self.ready_extra = {}
        self.plugins = []
        self.scenario_hooks = []  # called (under the lock) when a scenario is set or reset
        self.http_port = 0
        self.https_port = 0
        self.proxy_port = 0
        for sub in ("bodies", "parts", "downloads", "uploads", "state"):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        self.log_path = os.path.join(self.root, "requests.jsonl")
        if os.path.exists(self.log_path):
            with open(self.log_path, "rb") as f:
                self.seq = sum(1 for _ in f)
        existing = [int(n) for n in os.listdir(os.path.join(self.root, "uploads")) if n.isdigit()]
        self.upload_seq = max(existing, default=0)

    # Handler registry -------------------------------------------------------------------
    def route(self, matcher, handler):
        """Registers handler(peer, request) -> Answer for a path prefix (str) or a predicate."""
        self.routes.append((matcher, handler))

    def find_handler(self, path):
        for matcher, handler in self.routes:
            if callable(matcher):
                if matcher(path):
                    return handler
            elif path == matcher or (matcher.endswith("/") and path.startswith(matcher)):
                return handler
        return None

    # State files ------------------------------------------------------------------------
    def state_path(self, name):
        return os.path.join(self.root, "state", name + ".json")

    def read_state(self, name, default):
        try:
            with open(self.state_path(name), "r", encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return default

    def write_state(self, name, value):
        write_json(self.state_path(name), value)

    def scenario(self):
        return self.read_state("scenario", {})

    def take_fault(self, path, req=None):
        """The fault for path ("*" as fallback), counting down limited ones. A fault with a
        "mode" meets only the requests whose form field "mode" has that value."""
        with self.lock:
            faults = self.read_state("faults", {})
            key = path if path in faults else ("*" if "*" in faults else None)
            if key is None:
                return None
            fault = dict(faults[key])
            if "mode" in fault and (req is None or req.field("mode") != str(fault["mode"])):
                return None
            times = int(fault.get("times", 0) or 0)
            if times > 0:
                if times == 1:
                    del faults[key]
                else:
                    faults[key]["times"] = times - 1
                self.write_state("faults", faults)
            return fault

    # Log --------------------------------------------------------------------------------
    def next_seq(self):
        with self.lock:
            self.seq += 1
            return self.seq

    def record(self, req, seq, status, fault, extra=None):
        entry = {
            "seq": seq,
            "time": time.time(),
            "server": req.server,
            "method": req.method,
            "target": req.target,
            "path": req.path,
            "query": req.query,
            "headers": [[k, v] for k, v in req.headers],
            "body_size": len(req.body),
            "form": [[k, v] for k, v in req.form],
            "parts": [],
            "status": status,
            "fault": fault,
        }
        if len(req.body) > BODY_INLINE_LIMIT:
            rel = os.path.join("bodies", "%d.bin" % seq)
            with open(os.path.join(self.root, rel), "wb") as f:
                f.write(req.body)
            entry["body_file"] = rel
        else:
            entry["body_b64"] = base64.b64encode(req.body).decode("ascii")
        if req.json is not None:
            entry["json"] = req.json
        for index, part in enumerate(req.parts):
            item = {k: part[k] for k in ("name", "filename", "content_type", "size", "crc32", "value")}
            if part["filename"] is not None:
                rel = os.path.join("parts", "%d-%d-%s" % (seq, index, safe_name(part["filename"])))
                with open(os.path.join(self.root, rel), "wb") as f:
                    f.write(part["data"])
                item["stored"] = rel
            entry["parts"].append(item)
        if extra:
            entry.update(extra)
        self.append_log(entry)
        return entry

    def append_log(self, entry):
        line = (json.dumps(entry, ensure_ascii=False) + "\n").encode("utf-8")
        with self.lock:
            with open(self.log_path, "ab") as f:
                f.write(line)

    def new_upload_dir(self):
        with self.lock:
            self.upload_seq += 1
            path = os.path.join(self.root, "uploads", str(self.upload_seq))
            os.makedirs(path, exist_ok=True)
            return path


def write_json(path, value):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False)
    os.replace(tmp, path)


# Built-in handlers ------------------------------------------------------------------------

def handle_download(peer, req):
    if req.method not in ("GET", "HEAD"):
        return Answer(405, "method not allowed\n", headers=[("Allow", "GET, HEAD")])
    base = os.path.realpath(os.path.join(peer.root, "downloads"))
    rel = req.path[len("/downloads/"):]
    full = os.path.realpath(os.path.join(base, rel))
    if not full.startswith(base + os.sep) or not os.path.isfile(full):
        return Answer(404, "not found\n")
    with open(full, "rb") as f:
        data = f.read()
    return Answer(200, data, "application/octet-stream")


def handle_upload(peer, req):
    if req.method != "POST" or not req.parts:
        return Answer(400, "multipart POST expected\n")
    folder = peer.new_upload_dir()
    fields = []
    files = []
    for part in req.parts:
        if part["filename"] is None:
            fields.append([part["name"], part["value"]])
            continue
        name = safe_name(part["filename"])
        with open(os.path.join(folder, name), "wb") as f:
            f.write(part["data"])
        files.append({"name": part["name"], "filename": part["filename"], "stored": name,
                      "content_type": part["content_type"], "size": part["size"],
                      "crc32": part["crc32"]})
    write_json(os.path.join(folder, "fields.json"), {"fields": fields, "files": files})
    return Answer(200, "OK\n")


def handle_redirect(peer, req):
    query = dict(req.query_fields)
    to = query.get("to", "/echo")
    status = int(query.get("status", "302"))
    return Answer(status, "redirect\n", headers=[("Location", to)])


def handle_status(peer, req):
    try:
        status = int(req.path[len("/status/"):])
    except ValueError:
        return Answer(400, "bad status\n")
    return Answer(status, "status %d\n" % status)


def handle_delay(peer, req):
    try:
        ms = int(req.path[len("/delay/"):])
    except ValueError:
        return Answer(400, "bad delay\n")
    time.sleep(ms / 1000.0)
    return Answer(200, "ok\n")


def handle_echo(peer, req):
    return Answer(200, b"", "application/json")  # the body is the log record, filled in later


def register_builtins(peer):
    peer.route("/downloads/", handle_download)
    peer.route("/upload", handle_upload)
    peer.route("/echo", handle_echo)
    peer.route("/redirect", handle_redirect)
    peer.route("/status/", handle_status)
    peer.route("/delay/", handle_delay)


# Control interface ------------------------------------------------------------------------

def control(peer, req):
    """/__peer/... : returns an Answer; state changes are written to state/."""
    try:
        return apply_control(peer, req)
    except (KeyError, TypeError, ValueError) as error:
        return Answer(400, "bad control request: %r\n" % (error,))


def apply_control(peer, req):
    name = req.path[len("/__peer/"):]
    data = req.json if isinstance(req.json, dict) else {}
    if name == "state" and req.method == "GET":
        state = {n: peer.read_state(n, {}) for n in ("faults", "answers", "scenario", "proxy")}
        return Answer(200, json.dumps(state, ensure_ascii=False), "application/json")
    if req.method != "POST":
        return Answer(405, "POST expected\n")
    with peer.lock:
        if name == "fault":
            faults = peer.read_state("faults", {})
            if data.get("clear"):
                faults.pop(data["path"], None)
            else:
                faults[data["path"]] = {k: data[k] for k in ("status", "delay_ms", "close", "drop", "times",
                                                             "after", "mode", "body", "unframed")
                                        if k in data}
            peer.write_state("faults", faults)
        elif name == "answer":
            answers = peer.read_state("answers", {})
            answers[data["path"]] = {k: data[k] for k in ("status", "body_b64", "content_type") if k in data}
            peer.write_state("answers", answers)
        elif name == "scenario":
            peer.write_state("scenario", data)
            for hook in peer.scenario_hooks:
                hook()
        elif name == "proxy":
            peer.write_state("proxy", {"user": data.get("user", ""), "password": data.get("password", "")})
        elif name == "reset":
            for n in ("faults", "answers", "scenario", "proxy"):
                try:
                    os.remove(peer.state_path(n))
                except OSError:
                    pass
            for hook in peer.scenario_hooks:
                hook()
        elif name == "clear-log":
            open(peer.log_path, "wb").close()
        else:
            return Answer(404, "unknown control\n")
    return Answer(200, "OK\n")


# HTTP and HTTPS ---------------------------------------------------------------------------

class ReadError(Exception):
    pass


def read_body(handler):
    """The request body by Content-Length or chunked transfer coding."""
    rfile = handler.rfile
    if handler.headers.get("Transfer-Encoding", "").lower() == "chunked":
        chunks = []
        while True:
            line = rfile.readline(65537)
            if not line:
                raise ReadError("connection closed in chunk size")
            size = int(line.split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                    pass
                break
            data = rfile.read(size)
            if len(data) != size:
                raise ReadError("connection closed in chunk")
            chunks.append(data)
            rfile.readline(3)
        return b"".join(chunks)
    length = int(handler.headers.get("Content-Length", "0") or "0")
    data = rfile.read(length) if length > 0 else b""
    if len(data) != length:
        raise ReadError("connection closed in body")
    return data


def fault_answer(fault):
    """The answer of a status fault: its own body, or "fault <status>"."""
    status = int(fault["status"])
    return Answer(status, fault["body"] if "body" in fault else "fault %d\n" % status)


class PeerHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "orderpeer/1.0"

    def log_message(self, fmt, *args):  # quiet
        pass

    def do_any(self):
        peer = self.server.peer
        try:
            body = read_body(self)
        except (ReadError, ValueError):
            self.close_connection = True
            return
        req = Request(self.server.name, self.command, self.path, list(self.headers.items()), body)

        if req.path.startswith("/__peer/"):
            self.send_answer(req, control(peer, req), "")
            return

        seq = peer.next_seq()
        fault = peer.take_fault(req.path, req) or {}
        delay_ms = int(fault.get("delay_ms", 0) or 0)
        # "after": the handler runs (the server acts) before the status or the close.
        after = bool(fault.get("after"))
        answer = None
        if fault.get("close") and not after:
            fault_name = "close"
        elif fault.get("status") and not after:
            fault_name = "status"
            answer = fault_answer(fault)
        else:
            handler = peer.find_handler(req.path)
            try:
                answer = handler(peer, req) if handler else Answer(404, "not found\n")
            except Exception as error:  # a broken plug-in answers 500 and the test sees why
                answer = Answer(500, "handler error: %r\n" % (error,))
            canned = peer.read_state("answers", {}).get(req.path)
            if canned is not None:
                answer = Answer(int(canned.get("status", 200)), base64.b64decode(canned.get("body_b64", "")),
                                canned.get("content_type", "text/plain; charset=utf-8"))
            fault_name = "drop" if fault.get("drop") else ("delay" if delay_ms else "")
            if after and fault.get("close"):
                answer, fault_name = None, "close"
            elif after and fault.get("status"):
                answer, fault_name = fault_answer(fault), "status"

        entry = peer.record(req, seq, 0 if answer is None or fault_name == "drop" else answer.status, fault_name)
        if answer is not None and req.path == "/echo" and not answer.body:
            answer.body = json.dumps(entry, ensure_ascii=False).encode("utf-8")

        if delay_ms:
            time.sleep(delay_ms / 1000.0)
        if answer is None:
            self.close_connection = True
            self.abort()
            return
        if fault_name == "drop":
            self.send_dropped(answer)
            return
        if fault_name == "status" and fault.get("unframed"):
            self.send_unframed(answer)
            return
        self.send_answer(req, answer, fault_name)

    def abort(self):
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send_answer(self, req, answer, fault_name):
        try:
            self.send_response(answer.status)
            self.send_header("Content-Type", answer.content_type)
            self.send_header("Content-Length", str(len(answer.body)))
            for key, value in answer.headers:
                self.send_header(key, value)
            if self.close_connection:
                self.send_header("Connection", "close")
            self.end_headers()
            if req.method != "HEAD":
                self.wfile.write(answer.body)
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def send_unframed(self, answer):
        try:
            self.send_response(answer.status)
            self.send_header("Content-Type", answer.content_type)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(answer.body)
            self.wfile.flush()
        except OSError:
            pass
        self.close_connection = True
        self.abort()

    def send_dropped(self, answer):
        body = answer.body if len(answer.body) >= 2 else b"x" * 1024
        try:
            self.send_response(answer.status)
            self.send_header("Content-Type", answer.content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
        except OSError:
            pass
        self.close_connection = True
        self.abort()

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_any


class PeerServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    request_queue_size = 64

    def __init__(self, peer, name, handler, tls=None, port=0):
        self.peer = peer
        self.name = name
        self.tls = tls
        # A fixed port is bound again right after the previous server's end, while its last
        # connections may still wait out their close.
        self.allow_reuse_address = port != 0
        super().__init__(("127.0.0.1", port), handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the request's own thread, never in the accept loop.
        if self.tls is not None:
            try:
                request.settimeout(10)
                request = self.tls.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (ssl.SSLError, OSError):
                return
            try:
                super().finish_request(request, client_address)
            finally:
                self.shutdown_request(request)
            return
        super().finish_request(request, client_address)


# Forward proxy ----------------------------------------------------------------------------

class ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "orderpeer-proxy/1.0"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, text, headers=()):
        body = text.encode("utf-8")
        try:
            self.send_response(status)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            for key, value in headers:
                self.send_header(key, value)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
        except OSError:
            pass
        self.close_connection = True

    def authorised(self):
        auth = self.server.peer.read_state("proxy", {})
        user = auth.get("user", "")
        if not user:
            return True
        expected = "Basic " + base64.b64encode(("%s:%s" % (user, auth.get("password", ""))).encode("utf-8")).decode("ascii")
        return self.headers.get("Proxy-Authorization", "") == expected

    def do_proxy(self):
        peer = self.server.peer
        self.close_connection = True
        try:
            body = b"" if self.command == "CONNECT" else read_body(self)
        except (ReadError, ValueError):
            return
        req = Request("proxy", self.command, self.path, list(self.headers.items()), body)
        seq = peer.next_seq()
        if self.command == "CONNECT":
            host, _, port = self.path.rpartition(":")
            req.path = ""
        else:
            split = urllib.parse.urlsplit(self.path)
            host, port = split.hostname or "", split.port or (443 if split.scheme == "https" else 80)
            if split.scheme != "http":
                peer.record(req, seq, 400, "")
                self.reply(400, "absolute http URI or CONNECT expected\n")
                return
        if not self.authorised():
            peer.record(req, seq, 407, "")
            self.reply(407, "proxy authentication required\n",
                       [("Proxy-Authenticate", 'Basic realm="orderpeer"')])
            return
        # Loopback only: the peer never opens a connection to another host.
        if host not in LOOPBACK_HOSTS:
            peer.record(req, seq, 403, "")
            self.reply(403, "only loopback targets\n")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
        except (OSError, ValueError):
            peer.record(req, seq, 502, "")
            self.reply(502, "cannot connect\n")
            return
        with upstream:
            if self.command == "CONNECT":
                peer.record(req, seq, 200, "")
                try:
                    self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    self.wfile.flush()
                except OSError:
                    return
                relay(self.connection, upstream)
                return
            split = urllib.parse.urlsplit(self.path)
            origin = split.path or "/"
            if split.query:
                origin += "?" + split.query
            lines = ["%s %s HTTP/1.1" % (self.command, origin)]
            for key, value in self.headers.items():
                if key.lower() in ("proxy-authorization", "proxy-connection", "connection",
                                   "keep-alive", "transfer-encoding", "content-length"):
                    continue
                lines.append("%s: %s" % (key, value))
            lines.append("Content-Length: %d" % len(body))
            lines.append("Connection: close")
            head = ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8")
            peer.record(req, seq, 200, "")
            try:
                upstream.settimeout(None)
                upstream.sendall(head + body)
                while True:
                    data = upstream.recv(65536)
                    if not data:
                        break
                    self.connection.sendall(data)
            except OSError:
                pass

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_CONNECT = do_proxy


def relay(a, b):
    """Copies bytes both ways until either side closes."""
    a.settimeout(None)
    b.settimeout(None)
    sockets = [a, b]
    while True:
        try:
            readable, _, _ = select.select(sockets, [], [], 30)
        except (OSError, ValueError):
            return
        if not readable:
            return
        for s in readable:
            try:
                data = s.recv(65536)
            except OSError:
                return
            if not data:
                return
            try:
                (b if s is a else a).sendall(data)
            except OSError:
                return


# Start-up ---------------------------------------------------------------------------------

def load_plugins(peer):
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    for name in sorted(os.listdir(here)):
        if name.startswith("peer_") and name.endswith(".py"):
            module = importlib.import_module(name[:-3])
            peer.plugins.append(module)
            setup = getattr(module, "setup", None)
            if setup is not None:
                setup(peer)


def serve(server):
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
    thread.start()
    return thread


def watch_parent(parent_pid):
    """Ends the process when the test process that started it is gone."""
    while True:
        time.sleep(0.2)
        try:
            os.kill(parent_pid, 0)
        except ProcessLookupError:
            os._exit(0)
        except PermissionError:
            pass
        if os.getppid() != parent_pid:
            os._exit(0)


def main():
    parser = argparse.ArgumentParser(description="Loopback order-server peer for tests")
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", help="server certificate chain (PEM) for the HTTPS port")
    parser.add_argument("--key", help="server private key (PEM)")
    parser.add_argument("--parent-pid", type=int, default=0)
    parser.add_argument("--http-port", type=int, default=0, help="fixed plain HTTP port (0: any free one)")
    parser.add_argument("--https-port", type=int, default=0, help="fixed HTTPS port (0: any free one)")
    args = parser.parse_args()

    peer = Peer(args.root)
    register_builtins(peer)
    load_plugins(peer)

    servers = []
    http = PeerServer(peer, "http", PeerHandler, port=args.http_port)
    servers.append(http)
    peer.http_port = http.server_address[1]
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        https = PeerServer(peer, "https", PeerHandler, context, port=args.https_port)
        servers.append(https)
        peer.https_port = https.server_address[1]
    proxy = PeerServer(peer, "proxy", ProxyHandler)
    servers.append(proxy)
    peer.proxy_port = proxy.server_address[1]
    for server in servers:
        serve(server)

    for module in peer.plugins:
        start = getattr(module, "start", None)
        if start is not None:
            start(peer)
    ready = {"http_port": peer.http_port, "https_port": peer.https_port,
             "proxy_port": peer.proxy_port, "pid": os.getpid()}
    ready.update(peer.ready_extra)
    write_json(os.path.join(peer.root, "ready.json"), ready)

    if args.parent_pid:
        watch_parent(args.parent_pid)
    else:
        while True:
            time.sleep(3600)


if __name__ == "__main__":
    main()
