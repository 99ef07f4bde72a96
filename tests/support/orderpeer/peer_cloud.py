"""Cloud photo service of the disc production, under "/v1/classic/photo/" (on both ports; the
tests use the HTTPS one).

  POST /v1/classic/photo/initialize   a JSON object in; answers {"p_id", "l_id", "p_uri"}
  POST /v1/classic/photo/prepare      a JSON object in; answers {"result": "ok"}

The bodies are in the peer's request log (raw bytes: the tests check their member order). The
n-th JSON body received (from 1) gets "P%05d" % n as its "p_id".

Scenario (state/scenario.json), every key optional:
  "cloud": {
      "initialize": fault,  "prepare": fault   one of
          "ok"            (default) the normal answer
          "not_json"      200 with a body that is no JSON
          "key_missing"   200 with the answer lacking "p_uri" (initialize) / "result"
          "empty_values"  200 with "p_id", "l_id", "p_uri" all ""
          "status_500"    500 with a short text
          "huge"          200 with a valid answer padded to "huge_bytes" (default 8 MiB)
      "lab_id": text        "l_id" of the answers (default "LAB-0001")
      "huge_bytes": N
  }
A body that is no JSON object is answered 400.
"""

import json
import threading

import orderpeer

PREFIX = "/v1/classic/photo/"

_lock = threading.Lock()
_count = [0]


def _next_number():
    with _lock:
        _count[0] += 1
        return _count[0]


def _answer(config, fault, body):
    if fault == "not_json":
        return orderpeer.Answer(200, "<html>maintenance</html>\n", "text/html")
    if fault == "status_500":
        return orderpeer.Answer(500, "internal error\n")
    if fault == "huge":
        size = int(config.get("huge_bytes", 8 * 1024 * 1024))
        body = dict(body)
        body["pad"] = "x" * size
    return orderpeer.Answer(200, json.dumps(body), "application/json")


def handle(peer, req):
    kind = req.path[len(PREFIX):]
    if req.method != "POST" or kind not in ("initialize", "prepare"):
        return orderpeer.Answer(404, "not found\n")
    if not isinstance(req.json, dict):
        return orderpeer.Answer(400, "JSON object expected\n")
    config = peer.scenario().get("cloud", {})
    fault = config.get(kind, "ok")
    number = _next_number()
    if kind == "initialize":
        body = {"p_id": "P%05d" % number, "l_id": config.get("lab_id", "LAB-0001"),
                "p_uri": "https://photos.example/p/P%05d" % number}
        if fault == "key_missing":
            del body["p_uri"]
        elif fault == "empty_values":
            body = {"p_id": "", "l_id": "", "p_uri": ""}
    else:
        body = {"result": "ok"}
        if fault == "key_missing":
            body = {}
    return _answer(config, fault, body)


def setup(peer):
    peer.route(PREFIX, handle)
