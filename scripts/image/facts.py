#!/usr/bin/env python3
"""Reads an OCI image archive as a registry would serve it and prints one line
per platform: the platform, its manifest digest, its compressed size (the sum
of its layers) and the user its configuration names.

    scripts/image/facts.py ARCHIVE
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive import Archive  # noqa: E402

with Archive(sys.argv[1]) as archive:
    if not archive.is_oci():
        sys.exit(f"facts: {sys.argv[1]} is no OCI archive (no index.json)")
    for image in archive.images():
        print(image.platform, image.digest, image.size, image.config["config"].get("User", ""))
