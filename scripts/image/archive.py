#!/usr/bin/env python3
"""The one reader of image archives, OCI (an index of manifests, as a
registry serves them) or Docker (docker save's manifest.json), for the
checks that look inside one (contents.py, facts.py, check-licences.sh and
tests/checks/test_image.py).

    scripts/image/archive.py index-digest ARCHIVE
        the digest of the first manifest an OCI archive's index.json names
"""
import json
import sys
import tarfile


def platform_name(p):
    """os/architecture[/variant], as a platform or a configuration gives it."""
    return "/".join(x for x in (p["os"], p["architecture"], p.get("variant")) if x)


class Image:
    """One image of an archive: the platform the archive names it by (a
    Docker archive names none but its configuration's), its manifest's digest
    and compressed size (None in a Docker archive), its configuration, and
    its layers' names in the archive."""

    def __init__(self, platform, digest, size, config, layers):
        self.platform, self.digest, self.size, self.config, self.layers = platform, digest, size, config, layers


class Archive:
    def __init__(self, path):
        self.path = path
        self.tar = tarfile.open(path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.tar.close()

    def read(self, member):
        """A Docker archive's file, or an OCI archive's blob by its digest."""
        return self.tar.extractfile(member.replace("sha256:", "blobs/sha256/"))

    def json(self, member):
        return json.load(self.read(member))

    def is_oci(self):
        return "index.json" in self.tar.getnames()

    def index_digest(self):
        """The digest of the first manifest the OCI index names."""
        return self.json("index.json")["manifests"][0]["digest"]

    def images(self):
        found = []
        if self.is_oci():
            for entry in self.json("index.json")["manifests"]:
                for item in self.json(entry["digest"]).get("manifests", [entry]):
                    manifest = self.json(item["digest"])
                    found.append(Image(platform_name(item["platform"]), item["digest"],
                                       sum(layer["size"] for layer in manifest["layers"]),
                                       self.json(manifest["config"]["digest"]),
                                       [layer["digest"] for layer in manifest["layers"]]))
        else:
            for entry in self.json("manifest.json"):
                config = self.json(entry["Config"])
                found.append(Image(platform_name(config), None, None, config, entry["Layers"]))
        return found

    def files(self, image):
        """Each regular file of an image's layers, in their order: its path
        (no leading ./), its tar entry and a reader of its bytes."""
        for layer in image.layers:
            with tarfile.open(fileobj=self.read(layer)) as files:
                for f in files:
                    if f.isfile():
                        yield f.name.removeprefix("./"), f, files.extractfile(f)


def label(config, name):
    """A label of an image's configuration (None for none)."""
    return (config["config"].get("Labels") or {}).get(name)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "index-digest":
        sys.exit("usage: scripts/image/archive.py index-digest ARCHIVE")
    with Archive(sys.argv[2]) as a:
        print(a.index_digest())
