#!/usr/bin/env python3
"""Builds a local game-file mirror from the real documents in fixtures/mojang.

Every file a version lists is written with its listed size and made-up content; since digests of
made-up bytes differ from the listed ones, the documents served here get the `sha1` of what is
served (and the `size` where the document itself changed), every other field kept as it is.
Official addresses in the documents become <official>/meta, /data, /libraries, /objects, so a
test can point the launcher's host table there. The folder layout is that of a mirror:

  mc/game/version_manifest_v2.json, v1/packages/..., v1/objects/...   metadata and client jars
  maven/<library path>                                                 libraries and natives
  assets/<xx>/<hash>                                                   asset objects

Usage: make-mirror.py --fixtures DIR --out DIR --official URL [--documents-only] [--shape ID=BASE:LIBS:OBJECTS]... VERSION...

--shape serves version ID (an entry of the manifest whose document is not among the fixtures) as a
made-up document cut from BASE's: its first LIBS libraries and an asset index of BASE's first
OBJECTS objects, so small installs of old versions can be measured by their shape.

--documents-only writes the documents alone (manifest, version documents, asset indexes), with the
digests of the files an earlier run wrote: the same mirror under another official address.
"""

import argparse
import hashlib
import json
import os
import sys
from urllib.parse import urlparse

HOSTS = {
    "https://piston-meta.mojang.com": "meta",
    "https://launchermeta.mojang.com": "meta",
    "https://piston-data.mojang.com": "data",
    "https://launcher.mojang.com": "data",
    "https://libraries.minecraft.net": "libraries",
    "https://resources.download.minecraft.net": "objects",
}
# Where a path under each official prefix lives in the mirror folder.
FOLDER = {"meta": "", "data": "", "libraries": "maven", "objects": "assets"}


class Mirror:
    def __init__(self, out, official, documents_only=False):
        self.out = out
        self.documents_only = documents_only
        self.official = official.rstrip("/")
        self.total = 0
        self.shaped_indexes = {}

    def rewrite_url(self, url):
        for host, kind in HOSTS.items():
            if url.startswith(host):
                return f"{self.official}/{kind}{url[len(host):]}"
        return url

    def local_path(self, url):
        for host, kind in HOSTS.items():
            if url.startswith(host):
                return os.path.join(self.out, FOLDER[kind], urlparse(url).path.lstrip("/"))
        raise ValueError(f"not an official address: {url}")

    def write(self, path, data, document=False):
        if self.documents_only and not document:
            return hashlib.sha1(data).hexdigest()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        self.total += len(data)
        return hashlib.sha1(data).hexdigest()

    def payload(self, path, size, seed):
        """A file of `size` bytes whose content depends on `seed`; its SHA-1."""
        block = hashlib.sha256(seed.encode()).digest() * 2048  # 64 KiB
        data = (block * (size // len(block) + 1))[:size]
        return self.write(path, data)

    def artifact(self, art, seed):
        if "url" not in art:
            return
        art["sha1"] = self.payload(self.local_path(art["url"]), art.get("size", 0), seed)
        art["url"] = self.rewrite_url(art["url"])

    def shaped(self, entry, fixtures, base, libraries, objects):
        doc = json.load(open(os.path.join(fixtures, "versions", base + ".json"), encoding="utf-8"))
        vid = entry["id"]
        doc["id"] = vid
        doc["libraries"] = doc.get("libraries", [])[:libraries]
        client = doc["downloads"]["client"]
        client["url"] = f"https://piston-data.mojang.com/v1/objects/shaped-{vid}/client.jar"
        ref = doc["assetIndex"]
        ref["id"] = f"shaped-{vid}"
        ref["url"] = f"https://piston-meta.mojang.com/v1/packages/shaped-{vid}/{ref['id']}.json"
        self.shaped_indexes[ref["id"]] = (base, objects)
        return doc

    def asset_index(self, ref, fixtures):
        if ref["id"] in self.shaped_indexes:
            base, count = self.shaped_indexes[ref["id"]]
            base_id = json.load(open(os.path.join(fixtures, "versions", base + ".json"), encoding="utf-8"))["assetIndex"]["id"]
            index = json.load(open(os.path.join(fixtures, "indexes", base_id + ".json"), encoding="utf-8"))
            index["objects"] = dict(list(index["objects"].items())[:count])
        else:
            src = os.path.join(fixtures, "indexes", ref["id"] + ".json")
            index = json.load(open(src, encoding="utf-8"))
        served = {}
        for name, obj in index["objects"].items():
            old = obj["hash"]
            if old not in served:
                seed = "asset:" + old
                block = hashlib.sha256(seed.encode()).digest() * 2048
                data = (block * (obj["size"] // len(block) + 1))[: obj["size"]]
                new = hashlib.sha1(data).hexdigest()
                self.write(os.path.join(self.out, "assets", new[:2], new), data)
                served[old] = new
            obj["hash"] = served[old]
        text = json.dumps(index, separators=(",", ":")).encode()
        ref["sha1"] = self.write(self.local_path(ref["url"]), text, document=True)
        ref["size"] = len(text)
        ref["url"] = self.rewrite_url(ref["url"])

    def version(self, entry, fixtures, shape=None):
        if shape is None:
            doc = json.load(open(os.path.join(fixtures, "versions", entry["id"] + ".json"), encoding="utf-8"))
        else:
            doc = self.shaped(entry, fixtures, *shape)
        for name, art in doc.get("downloads", {}).items():
            if name == "client":
                self.artifact(art, f"client:{entry['id']}")
            else:
                art["url"] = self.rewrite_url(art["url"])
        for lib in doc.get("libraries", []):
            downloads = lib.get("downloads", {})
            if "artifact" in downloads:
                self.artifact(downloads["artifact"], "lib:" + downloads["artifact"]["path"])
            for key, art in downloads.get("classifiers", {}).items():
                self.artifact(art, "lib:" + art.get("path", key))
        if "assetIndex" in doc:
            self.asset_index(doc["assetIndex"], fixtures)
        logging = doc.get("logging", {}).get("client", {}).get("file")
        if logging:
            logging["url"] = self.rewrite_url(logging["url"])
        text = json.dumps(doc, indent=2, sort_keys=True).encode()
        entry["sha1"] = self.write(self.local_path(entry["url"]), text, document=True)
        entry["url"] = self.rewrite_url(entry["url"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--official", required=True)
    ap.add_argument("--shape", action="append", default=[])
    ap.add_argument("--documents-only", action="store_true")
    ap.add_argument("versions", nargs="+")
    args = ap.parse_args()
    shapes = {}
    for text in args.shape:
        vid, rest = text.split("=", 1)
        base, libraries, objects = rest.split(":")
        shapes[vid] = (base, int(libraries), int(objects))
    fixtures = os.path.join(args.fixtures, "mojang")
    mirror = Mirror(args.out, args.official, args.documents_only)
    manifest = json.load(open(os.path.join(fixtures, "version_manifest_v2.json"), encoding="utf-8"))
    wanted = set(args.versions)
    for entry in manifest["versions"]:
        if entry["id"] in wanted:
            mirror.version(entry, fixtures, shapes.get(entry["id"]))
            wanted.discard(entry["id"])
        else:
            entry["url"] = mirror.rewrite_url(entry["url"])
    if wanted:
        sys.exit(f"make-mirror: not in the manifest: {', '.join(sorted(wanted))}")
    mirror.write(os.path.join(args.out, "mc", "game", "version_manifest_v2.json"),
                 json.dumps(manifest, separators=(",", ":")).encode(), document=True)
    print(mirror.total)


if __name__ == "__main__":
    main()
