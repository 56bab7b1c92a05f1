#!/usr/bin/env python3
"""Checks that an image archive, OCI or Docker, holds an image for each PLATFORM
and no other, configured as that platform (all a Docker archive tells it by),
labelled VERSION, with one executable, /usr/bin/tolvane, byte for byte FILE.
Prints a line for each fault and fails. (test.sh runs each, as its user.)

    scripts/image/contents.py VERSION ARCHIVE PLATFORM=FILE...
"""
import hashlib
import json
import sys
import tarfile

version, path = sys.argv[1:3]
wanted = dict(arg.split("=", 1) for arg in sys.argv[3:])
wrong = []


def name(p):
    return "/".join(x for x in (p["os"], p["architecture"], p.get("variant")) if x)


def sha256(stream):
    return hashlib.sha256(stream.read()).hexdigest()


with tarfile.open(path) as archive:
    def read(member):  # a Docker archive's file, or an OCI archive's blob
        return archive.extractfile(member.replace("sha256:", "blobs/sha256/"))

    images = []  # the platform the archive names, the configuration, the layers
    if "index.json" in archive.getnames():
        for entry in json.load(read("index.json"))["manifests"]:
            for item in json.load(read(entry["digest"])).get("manifests", [entry]):
                manifest = json.load(read(item["digest"]))
                config = json.load(read(manifest["config"]["digest"]))
                images.append((name(item["platform"]), config, [layer["digest"] for layer in manifest["layers"]]))
    else:
        for entry in json.load(read("manifest.json")):
            config = json.load(read(entry["Config"]))
            images.append((name(config), config, entry["Layers"]))

    for platform, config, layers in images:
        if platform not in wanted:
            wrong.append(f"{platform}: an image it must not hold")
            continue
        file = wanted.pop(platform)
        if name(config) != platform:
            wrong.append(f"{platform}: configured as {name(config)}")
        label = (config["config"].get("Labels") or {}).get("org.opencontainers.image.version")
        if label != version:
            wrong.append(f"{platform}: labelled version {label}, not {version}")
        executables = {}
        for layer in layers:
            with tarfile.open(fileobj=read(layer)) as files:
                for f in files:
                    if f.isfile() and f.mode & 0o111:
                        executables["/" + f.name.removeprefix("./")] = sha256(files.extractfile(f))
        with open(file, "rb") as static:
            expected = sha256(static)
        if list(executables) != ["/usr/bin/tolvane"]:
            wrong.append(f"{platform}: executables {' '.join(executables) or 'none'}, not /usr/bin/tolvane alone")
        elif executables["/usr/bin/tolvane"] != expected:
            wrong.append(f"{platform}: /usr/bin/tolvane is not {file} "
                         f"(SHA-256 {executables['/usr/bin/tolvane'][:16]}..., not {expected[:16]}...)")
    wrong += [f"{platform}: no image" for platform in wanted]

for line in wrong:
    print(f"test-image: {path}: {line}", file=sys.stderr)
sys.exit(1 if wrong else 0)
