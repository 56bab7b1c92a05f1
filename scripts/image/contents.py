#!/usr/bin/env python3
"""Checks that an image archive, OCI or Docker, holds an image for each PLATFORM
and no other, configured as that platform (all a Docker archive tells it by),
labelled VERSION, with one executable, /usr/bin/tolvane, byte for byte FILE.
Prints a line for each fault and fails. (tests/checks/test_image.py runs it
on each archive.)

    scripts/image/contents.py VERSION ARCHIVE PLATFORM=FILE...
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive import Archive, label, platform_name  # noqa: E402

version, path = sys.argv[1:3]
wanted = dict(arg.split("=", 1) for arg in sys.argv[3:])
wrong = []


def sha256(stream):
    return hashlib.sha256(stream.read()).hexdigest()


with Archive(path) as archive:
    for image in archive.images():
        platform, config = image.platform, image.config
        if platform not in wanted:
            wrong.append(f"{platform}: an image it must not hold")
            continue
        file = wanted.pop(platform)
        if platform_name(config) != platform:
            wrong.append(f"{platform}: configured as {platform_name(config)}")
        labelled = label(config, "org.opencontainers.image.version")
        if labelled != version:
            wrong.append(f"{platform}: labelled version {labelled}, not {version}")
        executables = {}
        for name, f, data in archive.files(image):
            if f.mode & 0o111:
                executables["/" + name] = sha256(data)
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
