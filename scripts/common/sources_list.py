#!/usr/bin/env python3
"""The one reader of the lists of what a shipped file was built from, as
scripts/common/built-from.sh writes them (build/static/sources-ARCH.txt,
build/windows/sources-windows.txt, and the release's list of sources, all of
them one after the other): for each file, a line "FILE sha256 DIGEST", each
Debian source package built into it ("  PACKAGE VERSION, from ..." and its
files, "    SHA256  NAME"), and the build machine's packages linked into it
("  WHAT: PACKAGE VERSION").

    scripts/common/sources_list.py heads LIST      FILE DIGEST, a line a file
        (the release's list has lines before its first file's)
    scripts/common/sources_list.py parts VERSION LIST
        a line a part of its file (the list of one file alone): FILE PACKAGE VERSION FROM, tolvane
        (at VERSION) first, where FROM is a source package's debian tarball
        (NAME@SHA256) or - for a package of the build machine, as
        scripts/release/licences.sh reads them
Fails, naming the list, when it is no list of sources.
"""
import re
import sys


def read_records(path):
    """Per described file, in the list's order: its digest, the source
    packages built from (with their files, (NAME, SHA256)) and the packages
    linked ((PACKAGE, VERSION))."""
    records, current = {}, None
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            head = re.fullmatch(r"(\S+) sha256 ([0-9a-f]{64})", line)
            if head:
                current = records[head.group(1)] = {"sha256": head.group(2), "built": [], "linked": []}
            elif not line.strip():
                current = None
            elif current is None:
                continue
            elif re.fullmatch(r"  C library: .*glibc source \S+", line):
                continue  # a Linux file's: glibc's own source block names it
            elif re.match(r"  [^ ][^,]*: ", line):
                _, package, version = re.fullmatch(r"  ([^:]+): (\S+) (\S+)", line).groups()
                current["linked"].append((package, version))
            elif line.startswith("    "):
                sha, name = line.split()
                current["built"][-1]["files"].append((name, sha))
            elif line.startswith("  "):
                package, version = line.split()[:2]
                current["built"].append({"package": package, "version": version.rstrip(","), "files": []})
    return records


def main(argv):
    if len(argv) == 3 and argv[1] == "heads":
        mode, path = argv[1], argv[2]
    elif len(argv) == 4 and argv[1] == "parts":
        mode, version, path = argv[1], argv[2], argv[3]
    else:
        sys.exit("usage: sources_list.py heads LIST | parts VERSION LIST")
    with open(path) as f:
        first = f.readline().rstrip("\n")
    records = read_records(path)
    # A file's own list starts with its line; the release's has a preface.
    if not records or (mode == "parts" and not re.fullmatch(r"\S+ sha256 [0-9a-f]{64}", first)):
        sys.exit("sources_list: %s is not a sources list" % path)
    if mode == "heads":
        for name, record in records.items():
            print(name, record["sha256"])
        return
    name, record = next(iter(records.items()))
    print(name, "tolvane", version, "-")
    for built in record["built"]:
        for file, sha in built["files"]:
            if re.search(r"\.debian\.tar\.", file):
                print(name, built["package"], built["version"], "%s@%s" % (file, sha))
    for package, version in record["linked"]:
        print(name, package, version, "-")


if __name__ == "__main__":
    main(sys.argv)
