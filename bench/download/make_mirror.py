#!/usr/bin/env python3
"""Builds the local mirror of one version's file set from the fixture documents.

Every file gets random bytes of its listed size; the list written beside the mirror carries the
SHA-1 of those bytes (the listed digests cannot match bytes we make up). Layout of the mirror:
www/<official host>/<official path>, so one nginx root serves every host's files.

usage: make_mirror.py FIXTURES_DIR OUT_DIR VERSION   (VERSION: 1.12.2 or 1.20.1)
"""
import hashlib
import json
import os
import sys
from urllib.parse import urlparse

INDEXES = {"1.12.2": "indexes/1.12.json", "1.20.1": "indexes/5.json"}


def allowed(rules):
    if not rules:
        return True
    result = False
    for rule in rules:
        os_rule = rule.get("os")
        if os_rule and os_rule.get("name") not in (None, "linux"):
            continue
        result = rule["action"] == "allow"
    return result


def entries(fixtures, version):
    detail = json.load(open(os.path.join(fixtures, "versions", version + ".json")))
    client = detail["downloads"]["client"]
    yield client["url"], client["size"], f"versions/{version}/{version}.jar"
    for lib in detail["libraries"]:
        if not allowed(lib.get("rules")):
            continue
        downloads = lib.get("downloads", {})
        if "artifact" in downloads:
            a = downloads["artifact"]
            yield a["url"], a["size"], "libraries/" + a["path"]
        natives = lib.get("natives", {}).get("linux")
        if natives:
            a = downloads.get("classifiers", {}).get(natives.replace("${arch}", "64"))
            if a:
                yield a["url"], a["size"], "libraries/" + a["path"]
    index = json.load(open(os.path.join(fixtures, INDEXES[version])))
    seen = set()
    for obj in index["objects"].values():
        h = obj["hash"]
        if h in seen:
            continue
        seen.add(h)
        yield f"https://resources.download.minecraft.net/{h[:2]}/{h}", obj["size"], f"assets/objects/{h[:2]}/{h}"


def main():
    fixtures, out, version = sys.argv[1:4]
    www = os.path.join(out, "www")
    lines = []
    dests = set()
    for url, size, dest in entries(fixtures, version):
        if dest in dests:  # a library listed twice is one file
            continue
        dests.add(dest)
        u = urlparse(url)
        path = "/" + u.netloc + u.path
        target = os.path.join(www, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        # Objects shared with another version's set keep the bytes they already have.
        if os.path.exists(target) and os.path.getsize(target) == size:
            data = open(target, "rb").read()
        else:
            data = os.urandom(size)
            with open(target, "wb") as f:
                f.write(data)
        lines.append(f"{path}\t{size}\t{hashlib.sha1(data).hexdigest()}\t{dest}\n")
    with open(os.path.join(out, version + ".tsv"), "w") as f:
        f.writelines(lines)
    total = sum(int(line.split("\t")[1]) for line in lines)
    print(f"{version}: {len(lines)} files, {total} bytes")


if __name__ == "__main__":
    main()
