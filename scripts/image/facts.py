#!/usr/bin/env python3
"""Reads an OCI image archive as a registry would serve it and prints one line
per platform: the platform, its manifest digest, its compressed size (the sum
of its layers) and the user its configuration names.

    scripts/image/facts.py ARCHIVE
"""
import json
import sys
import tarfile

with tarfile.open(sys.argv[1]) as archive:
    def blob(digest):
        algorithm, value = digest.split(":")
        return json.load(archive.extractfile(f"blobs/{algorithm}/{value}"))

    index = json.load(archive.extractfile("index.json"))
    for entry in index["manifests"]:
        top = blob(entry["digest"])
        for item in top.get("manifests", [entry]):
            manifest = blob(item["digest"])
            platform = item["platform"]
            name = "/".join(p for p in (platform["os"], platform["architecture"], platform.get("variant")) if p)
            config = blob(manifest["config"]["digest"])
            size = sum(layer["size"] for layer in manifest["layers"])
            print(name, item["digest"], size, config["config"].get("User", ""))
