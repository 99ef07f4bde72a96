"""Order-server scripts for the test peer: the entry script, the station scripts and the remote
station scripts, each a form post dispatched on its "mode" field and answered as text:
a status line ("1", or "0<TAB><code><TAB><message>") and data lines.

Paths:
  /entry/<anything>                    entry script: mode 1 (first signal), 2 (settings), 3 (server data)
  /velto-mar/ordavine_NN/main.php      station script: modes 4 to 8, 10, 11, 13, 14, 15
  /velto-mar/remote_NN/main.php        remote station script: modes 2 (file check), 3 (order lists)
  /velto-mar/ordavine_NN/share/<folder>/<name>
                                       GET: a file of the station's FTP share area
  /orders.json                         GET: {"folder": <root>/script/orders, "orders": [{"code",
                                       "station", "ended", "files"}]} in the order they began

Everything the scripts keep lives under <root>/script/:
  setting.dat, serverdata.dat   the raw answers of mode 2 and mode 3 (prepared by the test,
                                already enciphered); missing: a refusal
  orders.json                   {code: {"station", "upsize", "files": {name: {"size", "crc32"}},
                                "checks", "end": {field: value} | null}}
  orders/<code>/<name>          the uploaded files
  mails.json                    [{"station", "subject", "mail", "body"}]
  counters.json                 counts of the limited refusals and CRC errors; a new scenario
                                or a reset starts them afresh

Scenario (state/scenario.json, every key optional):
  "entry": {"status", "refresh", "max_upload", "archives": [...]} first-signal answer; per path
      "entry_paths": {path: {...}} overrides it (status 2 with "archives": [new URL] moves)
  "entry_raw": text answered to mode 1 as it is
  "station_pw" (default "station-pw"), "remote_pw" (default "remote-pw")
  "order_code": the code mode 5 hands out (default <yymmdd>-VLT-<NN>-<5 digits>, 19 characters)
  "held": [names] reported as held by mode 4 for any order
  "crc_errors": N  the next N uploads are refused with "CRC Error" whatever their checksum
  "crc_error_code": code of the CRC refusal (default 3)
  "expected_files": [names] mode 7 reports those not uploaded to the order
  "missing_once": [names] lost by the server at the first mode 7 of each order: reported missing
      and forgotten, so that mode 4 no longer reports them held
  "refuse": {"<mode>": {"code", "message", "times"}} refuse a station mode (times 0: always)
  "order_lists": {"open", "incomplete", "canceled", "mail_error", "completed"} lists of mode 10;
      an absent "mail_error" or "completed" leaves its line out (and every later line)
  "remote_order_lists": {"open", "incomplete", "completed"} for remote mode 3
  "shares": {md5 digest: [URL, ...]} for mode 13 (unknown digest: refusal "Share Not Found");
      without it mode 13 looks for the folder of the station's FTP share area
      (ftp/velto-mar/ordavine_NN/share/<folder>/) whose "_sharekey" holds the posted digest and
      answers the addresses of its "data.zip.NNN" volumes, in order, which the peer serves at
      /velto-mar/ordavine_NN/share/<folder>/<name> (no such folder: "Share Not Found")
  "share_size": text of mode 14's data line (default: the bytes of all files in that share area)
  "verify": {filepath: checksum} for modes 15 and remote 2; a path not named there is checked
      against the MD5 of the file in the FTP tree (<root>/ftp/velto-mar/ordavine_NN/<filepath>, or
      remote_NN for the remote script); "run_mode_wrong": true refuses mode 15 with "Run Mode Wrong"
  Mode 6 also stores each upload in the FTP tree: ftp/velto-mar/ordavine_NN/datas/<code>/<name>
"""

import datetime
import json
import os
import re
import sys
import threading
import urllib.parse
import zlib

STATION_PATH = re.compile(r"^/velto-mar/ordavine_(\d\d)/main\.php$")
REMOTE_PATH = re.compile(r"^/velto-mar/remote_(\d\d)/main\.php$")
SHARE_PATH = re.compile(r"^/velto-mar/ordavine_(\d\d)/share/([^/]+)/([^/]+)$")
SHARE_VOLUME = re.compile(r"^data\.zip\.\d{3}$")

_lock = threading.Lock()


def setup(peer):
    main = sys.modules.get("__main__")
    Answer = getattr(main, "Answer", None)
    if Answer is None:
        from orderpeer import Answer

    def answer(text):
        return Answer(200, text, "text/plain; charset=utf-8")

    def ok(*lines):
        return answer("\r\n".join(("1",) + tuple(str(line) for line in lines)) + "\r\n")

    def refuse(code, message):
        return answer("0\t%d\t%s\r\n" % (code, message))

    def script_dir():
        path = os.path.join(peer.root, "script")
        os.makedirs(path, exist_ok=True)
        return path

    def load(name, default):
        try:
            with open(os.path.join(script_dir(), name), "r", encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return default

    def save(name, value):
        path = os.path.join(script_dir(), name)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(value, f, ensure_ascii=False)
        os.replace(path + ".tmp", path)

    def take_count(key, limit):
        """True while the counter under key is below limit; counts up."""
        counters = load("counters.json", {})
        used = int(counters.get(key, 0))
        if limit <= 0 or used < limit:
            counters[key] = used + 1
            save("counters.json", counters)
            return True
        return False

    def serve_file(name):
        path = os.path.join(script_dir(), name)
        if not os.path.isfile(path):
            return refuse(404, "No Data")
        with open(path, "rb") as f:
            return Answer(200, f.read(), "application/octet-stream")

    def safe_name(name):
        base = (name or "").replace("\\", "/").split("/")[-1]
        if base in ("", ".", "..") or any(ord(c) < 32 for c in base):
            return None
        return base

    # Entry script -----------------------------------------------------------------------
    def entry(peer_, req):
        scenario = peer.scenario()
        mode = req.field("mode")
        if mode == "1":
            if "entry_raw" in scenario:
                return answer(scenario["entry_raw"])
            signal = dict(scenario.get("entry", {}))
            signal.update(scenario.get("entry_paths", {}).get(req.path, {}))
            lines = [signal.get("status", 0), signal.get("refresh", 0), signal.get("max_upload", 2000000)]
            if signal.get("archives"):
                lines.append("\t".join(signal["archives"]))
            return ok(*lines)
        if mode == "2":
            return serve_file("setting.dat")
        if mode == "3":
            return serve_file("serverdata.dat")
        return refuse(1, "Run Mode Wrong")

    # Station script ---------------------------------------------------------------------
    def station(peer_, req):
        number = STATION_PATH.match(req.path).group(1)
        scenario = peer.scenario()
        mode = req.field("mode")
        if req.field("pw") != scenario.get("station_pw", "station-pw"):
            return refuse(403, "Password Wrong")
        rule = scenario.get("refuse", {}).get(str(mode))
        if rule is not None:
            with _lock:
                if take_count("refuse-%s" % mode, int(rule.get("times", 0))):
                    return refuse(int(rule.get("code", 9)), rule.get("message", "Refused"))
        with _lock:
            return station_mode(number, scenario, mode, req)

    def order_of(orders, req):
        return orders.get(req.field("ordercode") or "")

    def station_mode(number, scenario, mode, req):
        orders = load("orders.json", {})
        if mode == "5":
            try:
                upsize = int(req.field("upsize") or "")
            except ValueError:
                return refuse(2, "Size Wrong")
            code = scenario.get("order_code")
            if code is None:
                serial = len(orders) + 1
                code = "%s-VLT-%s-%05d" % (datetime.date.today().strftime("%y%m%d"), number, serial)
            orders[code] = {"station": number, "upsize": upsize, "files": {}, "checks": 0, "end": None}
            save("orders.json", orders)
            return ok(code)
        if mode == "4":
            order = order_of(orders, req)
            name = req.field("filename") or ""
            held = name in scenario.get("held", [])
            if order is not None and name in order["files"]:
                held = held or str(order["files"][name]["size"]) == (req.field("filesize") or "")
            return ok("1" if held else "0")
        if mode == "6":
            order = order_of(orders, req)
            if order is None:
                return refuse(2, "Order Not Found")
            upload = next((p for p in req.parts if p["name"] == "uploadfile" and p["filename"] is not None), None)
            name = safe_name(upload["filename"]) if upload else None
            if name is None:
                return refuse(4, "No File")
            crc = "%08X" % (zlib.crc32(upload["data"]) & 0xFFFFFFFF)
            forced = int(scenario.get("crc_errors", 0))
            if (forced > 0 and take_count("crc_errors", forced)) or (req.field("crc32") or "").upper() != crc:
                return refuse(int(scenario.get("crc_error_code", 3)), "CRC Error")
            folder = os.path.join(script_dir(), "orders", safe_name(req.field("ordercode")) or "_")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(upload["data"])
            ftp_folder = os.path.join(peer.root, "ftp", "velto-mar", "ordavine_" + number, "datas",
                                      safe_name(req.field("ordercode")) or "_")
            os.makedirs(ftp_folder, exist_ok=True)
            with open(os.path.join(ftp_folder, name), "wb") as f:
                f.write(upload["data"])
            order["files"][name] = {"size": len(upload["data"]), "crc32": crc}
            save("orders.json", orders)
            return ok()
        if mode == "7":
            order = order_of(orders, req)
            if order is None:
                return refuse(2, "Order Not Found")
            if order["checks"] == 0:
                for name in scenario.get("missing_once", []):
                    order["files"].pop(name, None)
            missing = [n for n in scenario.get("expected_files", []) if n not in order["files"]]
            if order["checks"] == 0:
                missing += [n for n in scenario.get("missing_once", []) if n not in missing]
            order["checks"] += 1
            save("orders.json", orders)
            return ok(*missing)
        if mode == "8":
            order = order_of(orders, req)
            if order is None:
                return refuse(2, "Order Not Found")
            order["end"] = {k: v for k, v in req.form if k not in ("mode", "pw")}
            save("orders.json", orders)
            return ok()
        if mode == "10":
            lists = scenario.get("order_lists")
            if lists is None:
                ended = [c for c, o in orders.items() if o["end"] is not None and o["station"] == number]
                lists = {"open": ended, "incomplete": [], "canceled": []}
            lines = ["\t".join(lists.get(k, [])) for k in ("open", "incomplete", "canceled")]
            for key in ("mail_error", "completed"):
                if key not in lists:
                    break
                lines.append("\t".join(lists[key]))
            return ok(*lines)
        if mode == "11":
            mails = load("mails.json", [])
            mails.append({"station": number, "subject": req.field("subject"), "mail": req.field("mail"),
                          "body": req.field("body")})
            save("mails.json", mails)
            return ok()
        if mode == "13":
            digest = req.field("sharekey") or ""
            if "shares" in scenario:
                urls = scenario["shares"].get(digest)
            else:
                urls = share_urls(number, digest, req)
            if urls is None:
                return refuse(5, "Share Not Found")
            return ok("\t".join(urls))
        if mode == "14":
            if "share_size" in scenario:
                return ok(scenario["share_size"])
            return ok(share_area_size(number))
        if mode == "15":
            if scenario.get("run_mode_wrong"):
                return refuse(1, "Run Mode Wrong")
            return verify(scenario, req, "velto-mar/ordavine_" + number)
        return refuse(1, "Run Mode Wrong")

    def share_area(number):
        return os.path.join(peer.root, "ftp", "velto-mar", "ordavine_" + number, "share")

    def share_urls(number, digest, req):
        """Addresses of the "data.zip.NNN" volumes of the share folder whose "_sharekey" holds
        the digest, in volume order; None when no folder holds it."""
        area = share_area(number)
        if not digest or not os.path.isdir(area):
            return None
        for folder in sorted(os.listdir(area)):
            try:
                with open(os.path.join(area, folder, "_sharekey"), "r", encoding="utf-8") as f:
                    held = f.read().strip()
            except OSError:
                continue
            if held != digest:
                continue
            volumes = sorted(n for n in os.listdir(os.path.join(area, folder)) if SHARE_VOLUME.match(n))
            base = "%s://%s/velto-mar/ordavine_%s/share/%s/" % (
                "https" if req.server == "https" else "http", req.header("Host"), number,
                urllib.parse.quote(folder))
            return [base + name for name in volumes]
        return None

    def share_area_size(number):
        total = 0
        for folder, _, names in os.walk(share_area(number)):
            for name in names:
                try:
                    total += os.path.getsize(os.path.join(folder, name))
                except OSError:  # gone while an upload or a deletion runs
                    pass
        return str(total)

    # A file of a share folder, as the server's web side hands out the volumes.
    def share_file(peer_, req):
        if req.method not in ("GET", "HEAD"):
            return Answer(405, "method not allowed\n", headers=[("Allow", "GET, HEAD")])
        match = SHARE_PATH.match(req.path)
        base = os.path.realpath(share_area(match.group(1)))
        full = os.path.realpath(os.path.join(base, match.group(2), match.group(3)))
        if not full.startswith(base + os.sep) or not os.path.isfile(full):
            return Answer(404, "not found\n")
        with open(full, "rb") as f:
            return Answer(200, f.read(), "application/octet-stream")

    def verify(scenario, req, ftp_area):
        """The scenario's checksum of the path, else the MD5 of the file in the FTP tree."""
        path = req.field("filepath") or ""
        expected = scenario.get("verify", {}).get(path)
        if expected is None and ftp_area:
            from peer_ftp import file_md5
            expected = file_md5(peer, ftp_area + "/" + path.replace("\\", "/"))
        return ok("1" if expected is not None and expected == req.field("checksum") else "0")

    # Remote station script --------------------------------------------------------------
    def remote(peer_, req):
        number = REMOTE_PATH.match(req.path).group(1)
        scenario = peer.scenario()
        if req.field("pw") != scenario.get("remote_pw", "remote-pw"):
            return refuse(403, "Password Wrong")
        mode = req.field("mode")
        if mode == "2":
            if scenario.get("run_mode_wrong"):
                return refuse(1, "Run Mode Wrong")
            return verify(scenario, req, "velto-mar/remote_" + number)
        if mode == "3":
            lists = scenario.get("remote_order_lists", {})
            return ok(*["\t".join(lists.get(k, [])) for k in ("open", "incomplete", "completed")])
        return refuse(1, "Run Mode Wrong")

    def restart_counts():
        try:
            os.remove(os.path.join(script_dir(), "counters.json"))
        except OSError:
            pass

    # The orders received so far and the folder that holds their files, for a page to show.
    def order_list(peer_, req):
        if req.method not in ("GET", "HEAD"):
            return Answer(405, "method not allowed\n", headers=[("Allow", "GET, HEAD")])
        with _lock:
            orders = load("orders.json", {})
        listed = [{"code": code, "station": order["station"], "ended": order["end"] is not None,
                   "files": sorted(order["files"])} for code, order in orders.items()]
        body = json.dumps({"folder": os.path.join(script_dir(), "orders"), "orders": listed}, ensure_ascii=False)
        return Answer(200, body, "application/json; charset=utf-8",
                      headers=[("Access-Control-Allow-Origin", "*")])

    peer.scenario_hooks.append(restart_counts)
    peer.route("/orders.json", order_list)
    peer.route("/entry/", entry)
    peer.route(lambda path: STATION_PATH.match(path) is not None, station)
    peer.route(lambda path: REMOTE_PATH.match(path) is not None, remote)
    peer.route(lambda path: SHARE_PATH.match(path) is not None, share_file)
