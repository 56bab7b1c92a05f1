#!/usr/bin/env python3
"""Writes the release's bill of materials, a CycloneDX 1.5 JSON document.

    python3 scripts/release/sbom/sbom.py RELEASE DOCUMENT

It names every file of the gathered release RELEASE with its SHA-256, and,
nested in each file that carries code (the static files, the images, the
Windows zip, the .deb packages), what that file holds: tolvane itself and
each library linked in, with its version, its SPDX licence
(packaging/components), its package URL and the SHA-256 of each file of its
Debian source package, as packaging/sources.lock names them. What a static
file or the zip holds is read from the release's own list of sources
(scripts/common/built-from.sh), a package's from its .buildinfo. The same
release and commit give the same bytes: the only time is the commit's
(SOURCE_DATE_EPOCH), and the serial number is derived from the content.
Every part that cannot be told (a library the table does not know, a source
the lock does not name) is named on a line of its own, and nothing is
written.
"""
import fnmatch
import hashlib
import json
import os
import re
import subprocess
import sys
import time
import uuid

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(TOP, "scripts", "common"))
from sources_list import read_records  # noqa: E402  the lists' one reader


def codename_of(version):
    """The codename of the Debian release whose package has VERSION, by
    scripts/common/releases: the one whose suffix VERSION holds, or else the
    one with none."""
    plain = None
    with open(os.path.join(TOP, "scripts", "common", "releases")) as f:
        for line in f:
            field = line.split()
            if not field or field[0].startswith("#"):
                continue
            if field[2] == "-":
                plain = field[1]
            elif field[2] in version:
                return field[1]
    if plain is None:
        sys.exit("sbom: scripts/common/releases names no release for the version %s" % version)
    return plain
problems = []


def problem(text):
    # An image repeats what its executable holds: each cause is told once.
    if text not in problems:
        problems.append(text)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def run(*args):
    return subprocess.run(args, cwd=TOP, check=True, capture_output=True, text=True).stdout.strip()


def purl(namespace, name, version, **qualifiers):
    # Escaped as packageurl-js writes its canonical form, which check.js
    # compares: a '+' in the name, not in the version.
    def q(text, keep=""):
        return re.sub(r"[^A-Za-z0-9.\-_~%s]" % keep, lambda m: "".join("%%%02X" % b for b in m.group().encode()), text)
    tail = "&".join("%s=%s" % (k, q(v)) for k, v in sorted(qualifiers.items()))
    return "pkg:deb/%s/%s@%s%s" % (namespace, q(name), q(version, "+:"), "?" + tail if tail else "")


def read_table():
    rows = []
    with open(os.path.join(TOP, "packaging", "components")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            comp, package, source, _copyright, _full, kinds, licence = line.split(None, 6)
            rows.append({"component": comp, "package": package, "source": source,
                         "kinds": kinds.split(","), "licence": licence.strip()})
    return rows


def row_of(rows, package):
    for row in rows:
        if (row["package"] == "-" and package == "tolvane") or \
                (row["package"] != "-" and fnmatch.fnmatchcase(package, row["package"])):
            return row
    problem("packaging/components has no line for %s" % package)
    return None


def read_lock(path):
    """The lock at PATH, read by scripts/sources/lock.sh, the lock's one reader."""
    sources, files, toolchain = {}, {}, {}
    lines = subprocess.run(["sh", "-c", 'top=$1 && . "$top/scripts/sources/lock.sh" && '
                            'lock_lines source,indexed,file,digest,toolchain', "-", TOP],
                           env=dict(os.environ, TOLVANE_SOURCES_LOCK=path), cwd=TOP, check=True,
                           capture_output=True, text=True).stdout.splitlines()
    for line in lines:
        field = line.split()
        if field:
            if field[0] in ("source", "indexed"):
                sources[field[1]] = field[2]
            elif field[0] in ("file", "digest"):
                files.setdefault(field[1], []).append((field[3], field[2]))
            elif field[0] == "toolchain":
                toolchain[field[1]] = field[2]
    return sources, files, toolchain


class Release:
    def __init__(self, release, lock_path):
        self.dir = release
        self.version = run("sh", "scripts/common/version.sh")
        # Each shipped file's name, by its name in the table of shipped files
        # and its architecture (- for none), and the other way round.
        self.shipped, self.kind_of = {}, {}
        for line in run("sh", "scripts/release/shipped.sh", "names", self.version).splitlines():
            kind, arch, name = line.split("\t")
            self.shipped[kind, arch] = name
            self.kind_of[name] = (kind, arch)
        self.rows = read_table()
        self.sources, self.files, self.toolchain = read_lock(lock_path)
        self.lock_name = os.path.relpath(lock_path, TOP) if lock_path.startswith(TOP + "/") else lock_path
        listed = os.path.join(release, "tolvane-%s-sources.txt" % self.version)
        self.records = read_records(listed) if os.path.isfile(listed) else {}
        if not self.records:
            problem("no list of sources in the release (%s), which names what the files hold" % os.path.basename(listed))
        self.dpkg = {}

    def source_refs(self, package, version):
        """The lock's files of source PACKAGE at VERSION, in whichever release."""
        for key in sorted(self.sources):
            if key.split(":")[0] == package and self.sources[key] == version:
                return key, [{"type": "distribution", "url": name, "comment": "a file of the Debian source package",
                              "hashes": [{"alg": "SHA-256", "content": sha}]}
                             for name, sha in sorted(self.files.get(key, []))]
        return None, None

    def tolvane(self, deb=None, debian=None):
        """tolvane itself; in a .deb of version DEB, as the source package of
        Debian DEBIAN (12, 13)."""
        row = row_of(self.rows, "tolvane")
        names = [self.shipped["orig", "-"]]
        if deb:
            names += [self.shipped["dsc" + debian, "-"], self.shipped["debian" + debian, "-"]]
        refs = []
        for name in names:
            path = os.path.join(self.dir, name)
            if not os.path.isfile(path):
                problem("no %s in the release: it is the source of tolvane" % name)
                continue
            refs.append({"type": "distribution", "url": name, "comment": "a file of the source, in the release",
                         "hashes": [{"alg": "SHA-256", "content": sha256(path)}]})
        return {"type": "application", "name": "tolvane", "version": deb or self.version,
                "description": "the program, from this commit",
                "licenses": [{"expression": row["licence"] if row else "MIT"}],
                "purl": "pkg:generic/tolvane@%s" % self.version, "externalReferences": refs}

    def library(self, row, version, package_url, description, refs):
        entry = {"type": "library", "name": row["component"], "version": version,
                 "description": description, "licenses": [{"expression": row["licence"]}],
                 "purl": package_url}
        if refs:
            entry["externalReferences"] = refs
        return entry

    def built(self, item, holder):
        """A library built here from a Debian source package the lock names."""
        row = row_of(self.rows, item["package"])
        key, refs = self.source_refs(item["package"], item["version"])
        if row is None:
            return None
        if key is None:
            problem("%s names no source %s %s, which %s was built from" %
                    (self.lock_name, item["package"], item["version"], holder))
            return None
        if sorted(item["files"]) != sorted(self.files.get(key, [])):
            problem("%s was built from other files of %s %s than %s names" %
                    (holder, item["package"], item["version"], self.lock_name))
        return self.library(row, item["version"], purl("debian", item["package"], item["version"],
                            arch="source", distro=key.split(":")[1]),
                            "built from Debian's source package %s" % item["package"], refs)

    def installed(self, package, version, holder, how):
        """A package of this machine linked or copied into a file: its source
        is dpkg's, or one that its Built-Using names which the table knows as
        the same component's."""
        row = row_of(self.rows, package)
        if row is None:
            return None
        if package not in self.dpkg:
            self.dpkg[package] = run("dpkg-query", "-W", "-f",
                                     "${Version}\t${Architecture}\t${source:Package}\t${source:Version}\t${Built-Using}",
                                     package).split("\t") + [""]
        here, arch, src, src_version, built_using = self.dpkg[package][:5]
        if here != version:
            problem("%s is %s on this machine, but %s holds %s: the release and its files come from one run" %
                    (package, here, holder, version))
        if package in self.toolchain and self.toolchain[package] != version:
            problem("%s holds %s %s, but %s names %s" % (holder, package, version, self.lock_name, self.toolchain[package]))
        same = {r["source"] for r in self.rows if r["component"] == row["component"]}
        candidates = [(src, src_version)] + [
            (m.group(1), m.group(2)) for m in re.finditer(r"([^\s,]+) \(= ([^)]+)\)", built_using) if m.group(1) in same]
        refs, keys = [], []
        for cand in candidates:
            key, found = self.source_refs(*cand)
            if key:
                keys.append(key)
                refs += found
        if not keys:
            problem("%s names no source of %s %s (%s), which %s holds" %
                    (self.lock_name, package, version, ", ".join("%s %s" % c for c in candidates), holder))
        return self.library(row, version, purl("debian", package, version, arch=arch),
                            "Debian package %s, %s; source %s" % (package, how, ", ".join("%s %s" % c for c in candidates)),
                            refs)

    def described(self, name):
        record = self.records.get(name)
        if record is None:
            problem("the list of sources does not describe %s" % name)
            return []
        if record["sha256"] != sha256(os.path.join(self.dir, name)):
            problem("the list of sources describes another %s than the one shipped" % name)
        parts = [self.tolvane()]
        parts += [self.built(item, name) for item in record["built"]]
        parts += [self.installed(p, v, name, "linked statically") for p, v in record["linked"]]
        return [p for p in parts if p]

    def executable(self, arch):
        name = self.shipped.get(("static", arch), "the static file of %s" % arch)
        if not os.path.isfile(os.path.join(self.dir, name)):
            problem("the release has an image of %s but no %s, the file it holds" % (arch, name))
            return None
        return {"type": "file", "name": name, "description": "as /usr/bin/tolvane",
                "hashes": [{"alg": "SHA-256", "content": sha256(os.path.join(self.dir, name))}],
                "components": self.described(name)}

    def image(self, name, arches):
        parts = [self.executable(a) for a in arches]
        for row in self.rows:
            # A package the image holds as it is, not linked into the executable.
            if "image" in row["kinds"] and "static" not in row["kinds"]:
                version = self.dpkg_version(row["package"])
                if version:
                    parts.append(self.installed(row["package"], version, name, "copied in whole"))
        return [p for p in parts if p]

    def dpkg_version(self, package):
        try:
            return run("dpkg-query", "-W", "-f", "${Version}", package)
        except subprocess.CalledProcessError as e:
            problem("the image holds %s, which is not installed on this machine: %s" % (package, e.stderr.strip()))
            return None

    def deb(self, name, debian, arch):
        version = re.fullmatch(r"[^_]+_([^_]+)_[^_]+\.deb", name).group(1)
        distro = codename_of(version)
        info = os.path.join(self.dir, self.shipped.get(("buildinfo" + debian, arch), "the .buildinfo of " + name))
        if not os.path.isfile(info):
            problem("no %s in the release, which names what %s was built with" % (os.path.basename(info), name))
            return []
        with open(info) as f:
            text = f.read()
        deps = re.search(r"^Installed-Build-Depends:\n((?: .*\n)+)", text, re.M)
        installed = dict(re.findall(r"^ ([^\s:]+)(?::\S+)? \(= ([^)]+)\)", deps.group(1), re.M)) if deps else {}
        if not installed:
            problem("%s names no Installed-Build-Depends" % os.path.basename(info))
        parts = [self.tolvane(version, debian)]
        for row in self.rows:
            if "deb" not in row["kinds"] or row["package"] == "-":
                continue
            for package in sorted(p for p in installed if fnmatch.fnmatchcase(p, row["package"])):
                # The source's version is the package's, less a binary-only rebuild's +bN.
                src_version = re.sub(r"\+b\d+$", "", installed[package])
                key, refs = self.source_refs(row["source"], src_version)
                if key is None:
                    problem("%s names no source %s %s, which %s links (%s %s, %s)" %
                            (self.lock_name, row["source"], src_version, name, package, installed[package],
                             os.path.basename(info)))
                parts.append(self.library(row, installed[package],
                                          purl("debian", package, installed[package], arch=arch, distro=distro),
                                          "Debian package %s, linked statically; source %s %s" %
                                          (package, row["source"], src_version), refs))
        return parts

    def holds(self, name):
        """What a shipped file holds, by its kind; None for a file of its own."""
        kind, arch = self.kind_of.get(name, (None, None))
        if kind in ("static", "windows"):
            return self.described(name)
        if kind == "image":
            return self.image(name, [arch])
        if kind == "oci":
            return self.image(name, sorted(a for (k, a), n in self.shipped.items() if k == "static" and n in self.records))
        if kind and kind.startswith("deb") and kind[3:].isdigit():
            return self.deb(name, kind[3:], arch)
        return None


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: sbom.py RELEASE DOCUMENT")
    release, document = sys.argv[1], sys.argv[2]
    lock = os.environ.get("TOLVANE_SOURCES_LOCK", os.path.join(TOP, "packaging", "sources.lock"))
    if not os.path.isfile(lock):
        sys.exit("sbom: no lock file %s, which names the sources' digests" % lock)
    r = Release(release, lock)
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or run("git", "log", "-1", "--format=%ct")
    commit = run("sh", "scripts/release/commit.sh")

    files = []
    for base, dirs, names in os.walk(release):
        dirs.sort()
        for n in sorted(names):
            path = os.path.join(base, n)
            rel = os.path.relpath(path, release)
            if rel in ("SHA256SUMS", os.path.relpath(document, release)):
                continue
            entry = {"type": "file", "bom-ref": "file:" + rel, "name": rel,
                     "hashes": [{"alg": "SHA-256", "content": sha256(path)}]}
            held = r.holds(rel)
            if held is not None:
                if rel.endswith(".deb"):
                    m = re.fullmatch(r"tolvane_([^_]+)_([^_.]+)\.deb", rel)
                    entry["purl"] = purl("tolvane", "tolvane", m.group(1), arch=m.group(2),
                                         distro=codename_of(m.group(1)))
                entry["components"] = held
            files.append(entry)
    if not files:
        problem("no file in %s" % release)
    if problems:
        for p in problems:
            print("sbom: " + p, file=sys.stderr)
        sys.exit("sbom: no bill of materials written: %d part(s) above cannot be told" % len(problems))

    me = r.tolvane()
    me["bom-ref"] = "tolvane"
    doc = {
        "bomFormat": "CycloneDX", "specVersion": "1.5", "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch))),
            "component": me,
            "properties": [{"name": "tolvane:commit", "value": commit}],
        },
        "components": files,
    }
    body = json.dumps(doc, indent=2, ensure_ascii=False)
    serial = uuid.UUID(bytes=hashlib.sha256(body.encode()).digest()[:16], version=5)
    doc = {"bomFormat": doc.pop("bomFormat"), "specVersion": doc.pop("specVersion"),
           "serialNumber": "urn:uuid:%s" % serial, **doc}
    with open(document, "w") as f:
        f.write(json.dumps(doc, indent=2, ensure_ascii=False) + "\n")
    held = sum(1 for f in files if "components" in f)
    print("sbom: %s: %d files, %d of them with what they hold" % (os.path.basename(document), len(files), held))


if __name__ == "__main__":
    main()
