"""FTP side of the test peer: a pyftpdlib server (Debian's python3-pyftpdlib) on an ephemeral
127.0.0.1 port whose tree is <root>/ftp/. Its port goes into ready.json as "ftp_port"; every
command received is appended to <root>/ftp.jsonl as {"session", "cmd", "arg"} (PASS without its
argument).

Scenario (state/scenario.json, every key optional, read at each command):
  "ftp_user" (default "ftp-user"), "ftp_password" (default "ftp-pw")
  "ftp_faults": {
      "no_mlst": true            FEAT without an MLST line
      "feat_raw": text           FEAT answered with this text as it is
      "refuse_stor": N           the first N STOR are refused (550)
      "corrupt_retr": N          the first N RETR send the file with its first byte changed
      "truncate_retr": N         the first N RETR send half the file
      "close_retr": N            the first N RETR answer 426 and close the control connection
      "refuse_size": true        SIZE is refused (550)
      "size_raw": text           SIZE answered "213 <text>"
      "refuse_delete": [paths]   DELE and RMD of these server paths are refused (550)
      "slow_bps": N              data connections carry at most N bytes per second
      "mlsd_raw": {path: text}   MLSD of that folder sends the text as its listing
      "mlsd_count": {path: N}    MLSD of that folder lists N generated files
      "mlsd_chain": {"root": path, "depth": N}
                                 a hostile tree: MLSD of root and of every folder below it
                                 lists one folder "a" down to N levels (0: endless); RMD
                                 of those folders succeeds without touching the disk
      "pasv_address": address    EPSV is refused and PASV names this address
  }
"""

import hashlib
import json
import logging
import os
import socket
import sys
import threading
import time

try:
    from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
    from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
    from pyftpdlib.servers import FTPServer
    HAVE_PYFTPDLIB = True
except ImportError:  # the HTTP side still works without it
    HAVE_PYFTPDLIB = False

_lock = threading.Lock()
_used = {}
_sessions = [0]


def ftp_root(peer):
    path = os.path.join(peer.root, "ftp")
    os.makedirs(path, exist_ok=True)
    return path


def file_md5(peer, server_path):
    """MD5 of a file of the FTP tree by its server path, or None (also outside the tree)."""
    base = os.path.realpath(ftp_root(peer))
    full = os.path.realpath(os.path.join(base, server_path.lstrip("/")))
    if not full.startswith(base + os.sep) or not os.path.isfile(full):
        return None
    digest = hashlib.md5()
    with open(full, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def setup(peer):
    pass


def start(peer):
    if not HAVE_PYFTPDLIB:
        sys.stderr.write("peer_ftp: pyftpdlib is missing; no FTP side\n")
        return
    quiet = logging.getLogger("pyftpdlib")
    quiet.setLevel(logging.WARNING)
    if not quiet.handlers:
        quiet.addHandler(logging.NullHandler())
    root = ftp_root(peer)
    log_path = os.path.join(peer.root, "ftp.jsonl")

    def faults():
        return peer.scenario().get("ftp_faults", {})

    def take(name):
        """True while the counted fault name has uses left."""
        limit = int(faults().get(name, 0) or 0)
        with _lock:
            used = _used.get(name, 0)
            if used < limit:
                _used[name] = used + 1
                return True
        return False

    class Authorizer(DummyAuthorizer):
        def validate_authentication(self, username, password, handler):
            scenario = peer.scenario()
            if (username != scenario.get("ftp_user", "ftp-user")
                    or password != scenario.get("ftp_password", "ftp-pw")):
                raise AuthenticationFailed("Authentication failed.")

        def has_user(self, username):
            return True

        def get_home_dir(self, username):
            return root

        def has_perm(self, username, perm, path=None):
            return True

        def get_perms(self, username):
            return "elradfmwMT"

        def get_msg_login(self, username):
            return "Login successful."

        def get_msg_quit(self, username):
            return "Goodbye."

        def impersonate_user(self, username, password):
            pass

        def terminate_impersonation(self, username):
            pass

    class Handler(FTPHandler):
        authorizer = Authorizer()
        banner = "ordavine test peer"
        use_gmt_times = True
        auth_failed_timeout = 0.1

        def on_connect(self):
            # Replies go out at once: the client waits for each before its next command.
            try:
                self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            except OSError:
                pass
            with _lock:
                _sessions[0] += 1
                self._peer_session = _sessions[0]

        def pre_process_command(self, line, cmd, arg):
            entry = {"session": getattr(self, "_peer_session", 0), "cmd": cmd, "time": time.time()}
            if cmd != "PASS":
                entry["arg"] = arg
            with _lock:
                with open(log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")
            bps = int(faults().get("slow_bps", 0) or 0)
            if bps > 0:
                self.dtp_handler = type("SlowDTP", (ThrottledDTPHandler,),
                                        {"read_limit": bps, "write_limit": bps})
            else:
                self.dtp_handler = DTPHandler
            return super().pre_process_command(line, cmd, arg)

        def ftp_FEAT(self, line):
            raw = faults().get("feat_raw")
            if raw is not None:
                self.push(raw)
                return
            features = ["EPRT", "EPSV", "MDTM", "REST STREAM", "SIZE", "TVFS", "UTF8"]
            if not faults().get("no_mlst"):
                features.append("MLST type*;perm;size*;modify*;unique;unix.mode;")
            self.push("211-Features supported:\r\n" + "".join(" %s\r\n" % f for f in features)
                      + "211 End FEAT.\r\n")

        def ftp_STOR(self, file, mode="w"):
            if take("refuse_stor"):
                self.respond("550 Store refused.")
                return
            return super().ftp_STOR(file, mode)

        def _temp_copy(self, file, transform):
            with open(file, "rb") as f:
                data = transform(f.read())
            tmp_dir = os.path.join(peer.root, "ftp_tmp")
            os.makedirs(tmp_dir, exist_ok=True)
            tmp = os.path.join(tmp_dir, "%d.bin" % id(self))
            with open(tmp, "wb") as f:
                f.write(data)
            return tmp

        def ftp_RETR(self, file):
            if os.path.isfile(file):
                if take("close_retr"):
                    self.respond("426 Connection closed; transfer aborted.")
                    self.close_when_done()
                    return
                if take("corrupt_retr"):
                    def flip(data):
                        return bytes([data[0] ^ 0xFF]) + data[1:] if data else data
                    return super().ftp_RETR(self._temp_copy(file, flip))
                if take("truncate_retr"):
                    return super().ftp_RETR(self._temp_copy(file, lambda d: d[:len(d) // 2]))
            return super().ftp_RETR(file)

        def ftp_SIZE(self, path):
            if faults().get("refuse_size"):
                self.respond("550 SIZE refused.")
                return
            raw = faults().get("size_raw")
            if raw is not None:
                self.respond("213 %s" % raw)
                return
            return super().ftp_SIZE(path)

        def refused(self, path):
            return self.fs.fs2ftp(path) in faults().get("refuse_delete", [])

        def chain_level(self, path):
            """Levels of the path below the chain's root, or None outside the chain."""
            chain = faults().get("mlsd_chain")
            if not chain:
                return None
            root = chain["root"].rstrip("/")
            virtual = self.fs.fs2ftp(path).rstrip("/")
            if virtual == root:
                return 0
            if not virtual.startswith(root + "/"):
                return None
            return len(virtual[len(root) + 1:].split("/"))

        def ftp_EPSV(self, line):
            if faults().get("pasv_address"):
                self.respond("500 EPSV not understood.")
                return
            return super().ftp_EPSV(line)

        def ftp_PASV(self, line):
            self.masquerade_address = faults().get("pasv_address") or None
            return super().ftp_PASV(line)

        def ftp_DELE(self, path):
            if self.refused(path):
                self.respond("550 Delete refused.")
                return
            return super().ftp_DELE(path)

        def ftp_RMD(self, path):
            if self.chain_level(path) is not None:
                self.respond("250 Directory removed.")
                return
            if self.refused(path):
                self.respond("550 Remove refused.")
                return
            return super().ftp_RMD(path)

        def ftp_MLSD(self, path):
            virtual = self.fs.fs2ftp(path)
            raw = faults().get("mlsd_raw", {}).get(virtual)
            count = int(faults().get("mlsd_count", {}).get(virtual, 0) or 0)
            if raw is not None:
                self.push_dtp_data(raw.encode("utf-8"), cmd="MLSD")
                return path
            level = self.chain_level(path)
            if level is not None:
                depth = int(faults()["mlsd_chain"].get("depth", 0) or 0)
                lines = "type=dir;modify=20240102030405; a\r\n" if depth == 0 or level < depth else ""
                self.push_dtp_data(lines.encode("utf-8"), cmd="MLSD")
                return path
            if count > 0:
                lines = "".join("type=file;size=%d;modify=20240102030405; f%06d.dat\r\n" % (i, i)
                                for i in range(count))
                self.push_dtp_data(lines.encode("utf-8"), cmd="MLSD")
                return path
            return super().ftp_MLSD(path)

    Handler.log_prefix = "[%(username)s]@%(remote_ip)s"
    server = FTPServer(("127.0.0.1", 0), Handler)
    server.max_cons = 64
    thread = threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.2}, daemon=True)
    thread.start()
    peer.ready_extra["ftp_port"] = server.address[1]
