#!/usr/bin/env python3
"""Reads an image archive, OCI (every platform) or Docker (one), and checks
that it holds an image for each PLATFORM given and for no other, each
configured as that platform too (a Docker archive has nothing else to tell
it by), run as a user other than root, labelled VERSION, and with one
executable file, /usr/bin/tolvane, byte for byte FILE. Prints a line for
each difference and fails.

    scripts/image/contents.py VERSION ARCHIVE PLATFORM=FILE...
"""
import hashlib
import json
import sys
import tarfile

version, path = sys.argv[1], sys.argv[2]
wanted = dict(arg.split("=", 1) for arg in sys.argv[3:])
wrong = []


def name(platform):
    return "/".join(p for p in (platform["os"], platform["architecture"], platform.get("variant")) if p)


def sha256(stream):
    return hashlib.sha256(stream.read()).hexdigest()


with tarfile.open(path) as archive:
    def blob(digest):
        return archive.extractfile("blobs/" + digest.replace(":", "/"))

    images = []  # the platform the archive names, the configuration, the layers
    if "index.json" in archive.getnames():
        for entry in json.load(archive.extractfile("index.json"))["manifests"]:
            for item in json.load(blob(entry["digest"])).get("manifests", [entry]):
                manifest = json.load(blob(item["digest"]))
                layers = [blob(layer["digest"]) for layer in manifest["layers"]]
                images.append((name(item["platform"]), json.load(blob(manifest["config"]["digest"])), layers))
    else:
        for entry in json.load(archive.extractfile("manifest.json")):
            config = json.load(archive.extractfile(entry["Config"]))
            images.append((name(config), config, [archive.extractfile(layer) for layer in entry["Layers"]]))

    for platform, config, layers in images:
        if platform not in wanted:
            wrong.append(f"an image for {platform}, which it must not hold")
            continue
        file = wanted.pop(platform)
        if name(config) != platform:
            wrong.append(f"{platform}: configured as {name(config)}")
        user = config["config"].get("User", "")
        if user.split(":")[0] in ("", "0", "root"):
            wrong.append(f"{platform}: runs as root ('{user}')")
        label = (config["config"].get("Labels") or {}).get("org.opencontainers.image.version")
        if label != version:
            wrong.append(f"{platform}: labelled version {label}, not {version}")
        executables = {}
        for layer in layers:
            with tarfile.open(fileobj=layer) as files:
                for member in files:
                    if member.isfile() and member.mode & 0o111:
                        executables["/" + member.name.removeprefix("./")] = sha256(files.extractfile(member))
        with open(file, "rb") as static:
            expected = sha256(static)
        if list(executables) != ["/usr/bin/tolvane"]:
            wrong.append(f"{platform}: executables {' '.join(executables) or 'none'}, not /usr/bin/tolvane alone")
        elif executables["/usr/bin/tolvane"] != expected:
            wrong.append(f"{platform}: /usr/bin/tolvane is not {file} "
                         f"(SHA-256 {executables['/usr/bin/tolvane'][:16]}..., not {expected[:16]}...)")
    wrong += [f"no image for {platform}" for platform in wanted]

for line in wrong:
    print(f"test-image: {path}: {line}", file=sys.stderr)
sys.exit(1 if wrong else 0)
