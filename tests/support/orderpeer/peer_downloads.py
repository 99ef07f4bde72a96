"""Station script for the upload, download and mail tests, under the path prefix "/dlscript/".

Answers every form post by its "mode" from the scenario's "dlscript" object:
  held          file names the server already holds (mode=4 answers "1")
  crc_message   message of the refusal when a file's "crc32" does not match (default
                "CRC Error"); "force_crc_error": true refuses every upload that way
  refuse_upload a message: mode=6 is refused with it (after the CRC check)
  answers       {"<mode>": "<answer body>"} for any other mode (default "1")
Accepted uploads are stored as dlscript/<ordercode>/<file name> under the root.
"""

import os

import orderpeer

PREFIX = "/dlscript/"


def handle(peer, req):
    config = peer.scenario().get("dlscript", {})
    mode = req.field("mode") or ""
    if mode == "4":
        held = config.get("held", [])
        return orderpeer.Answer(200, "1\n%s\n" % ("1" if req.field("filename") in held else "0"))
    if mode == "6":
        files = [p for p in req.parts if p["filename"] is not None]
        if len(files) != 1 or files[0]["name"] != "uploadfile":
            return orderpeer.Answer(200, "0\t2\tno file\n")
        part = files[0]
        if config.get("force_crc_error") or req.field("crc32") != part["crc32"]:
            return orderpeer.Answer(200, "0\t5\t%s\n" % config.get("crc_message", "CRC Error"))
        if config.get("refuse_upload"):
            return orderpeer.Answer(200, "0\t6\t%s\n" % config["refuse_upload"])
        folder = os.path.join(peer.root, "dlscript", orderpeer.safe_name(req.field("ordercode") or "none"))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, orderpeer.safe_name(part["filename"])), "wb") as f:
            f.write(part["data"])
        return orderpeer.Answer(200, "1\n")
    return orderpeer.Answer(200, config.get("answers", {}).get(mode, "1\n"))


def setup(peer):
    peer.route(PREFIX, handle)
