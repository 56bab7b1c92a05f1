"""A publication (scripts/release/publish.sh) as its users meet it:
- releases/VERSION holds every file of the gathered release, byte for byte,
  with SHA256SUMS.asc; latest leads to it; the feed names it;
- the apt repository's suites list every package of the release for its
  architecture, with the package's own digest, and their sources; each
  index checks with gpgv (Debian 12's apt) and sqv (Debian 13's);
- the host's tolvane.gpg is the key that signed, and the guide's
  fingerprint when that is the release key;
- the guide's check-download block, as written, in a namespace where the
  project's host serves the publication: it says PASS on the newest amd64
  static file, and FAIL, with a failing status, on it changed and on a
  changed SHA256SUMS. With a throwaway key (TOLVANE_THROWAWAY_KEY=1, the key
  in TOLVANE_RELEASE_KEY), the block compares with that key's fingerprint
  in place of the guide's (RECIPE_KEY); with the release key, with the
  guide's own.

    pytest-3 tests/checks -m published [--public DIR] [--release DIR]
"""
import filecmp
import glob
import gzip
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as tree

import pytest

from harness import facts
from harness.loopback import Loopback
from harness.namespace import https

pytestmark = [pytest.mark.published, pytest.mark.timeout(300)]


def sh(*args):
    return subprocess.run(["sh", "-c", 'top=. && . scripts/common/releases.sh && "$@"', "sh"] + list(args),
                          cwd=facts.TOP, check=True, stdout=subprocess.PIPE, text=True).stdout.split()


@pytest.fixture(scope="module")
def publication(request):
    public = os.path.realpath(request.config.getoption("--public"))
    release = os.path.realpath(request.config.getoption("--release"))
    version = facts.version()
    for tool in ("gpgv", "sqv", "curl"):
        assert shutil.which(tool), "%s is missing (scripts/common/install-deps.sh publish)" % tool
    assert os.path.isdir(public), "no publication in %s (make publish)" % public
    assert os.path.isfile(os.path.join(release, "SHA256SUMS")), "no release in %s (make release)" % release
    return public, release, version




def gpgv(public, signature, *signed):
    keyring = os.path.join(public, "tolvane.gpg")
    return subprocess.run(["gpgv", "--quiet", "--keyring", keyring, signature] + list(signed),
                          stderr=subprocess.DEVNULL).returncode == 0


def test_release_folder(publication):
    public, release, version = publication
    here = os.path.join(public, "releases", version)
    latest = os.readlink(os.path.join(public, "releases", "latest"))
    assert latest == version, "releases/latest leads to '%s', not %s" % (latest, version)
    files = sorted(os.listdir(release))
    for name in files:
        same = filecmp.cmp(os.path.join(release, name), os.path.join(here, name), shallow=False)
        assert same, "releases/%s/%s is not the gathered file" % (version, name)
    signed = gpgv(public, os.path.join(here, "SHA256SUMS.asc"), os.path.join(here, "SHA256SUMS"))
    assert signed, "releases/%s/SHA256SUMS.asc does not check with tolvane.gpg" % version
    atom = "{http://www.w3.org/2005/Atom}"
    titles = [e.findtext(atom + "title") for e in
              tree.parse(os.path.join(public, "releases", "feed.atom")).getroot().iter(atom + "entry")]
    assert "tolvane " + version in titles, "the feed has no entry for tolvane " + version
    print("check-published: releases/%s holds the %d files gathered, byte for byte, signed; latest and the feed name it"
          % (version, len(files)))


def test_apt_repository(publication):
    public, release, version = publication
    debs = sorted(glob.glob(os.path.join(release, "tolvane_%s-*.deb" % version)))
    assert debs, "the release holds no package"
    for deb in debs:
        name = os.path.basename(deb)
        suite = sh("release_codename", sh("release_of_version", name)[0])[0]
        arch = subprocess.run(["dpkg-deb", "-f", deb, "Architecture"], check=True, stdout=subprocess.PIPE,
                              text=True).stdout.strip()
        index = open(os.path.join(public, "apt", "dists", suite, "main", "binary-" + arch, "Packages")).read()
        listed = [re.search(r"^SHA256: (\S+)", stanza, re.M) for stanza in index.split("\n\n")
                  if re.search(r"^Filename: \S*/%s$" % re.escape(name), stanza, re.M)]
        digests = [m.group(1) for m in listed if m]
        assert digests == [facts.sha256(deb)], "%s's %s index does not list %s with its digest" % (suite, arch, name)
        pooled = filecmp.cmp(deb, os.path.join(public, "apt", "pool", "main", "t", "tolvane", name), shallow=False)
        assert pooled, "the repository's %s is not the gathered file" % name
    dscs = sorted(glob.glob(os.path.join(release, "tolvane_%s-*.dsc" % version)))
    assert dscs, "the release holds no source package"
    for dsc in dscs:
        suite = sh("release_codename", sh("release_of_version", os.path.basename(dsc))[0])[0]
        with gzip.open(os.path.join(public, "apt", "dists", suite, "main", "source", "Sources.gz"), "rt") as f:
            sources = f.read()
        listed = re.search(r" %s$" % re.escape(os.path.basename(dsc)), sources, re.M)
        assert listed, "%s's sources do not list %s" % (suite, os.path.basename(dsc))
    suites = sh("release_codenames")
    for suite in suites:
        dists = os.path.join(public, "apt", "dists", suite)
        assert gpgv(public, os.path.join(dists, "InRelease")), "%s's InRelease does not check with gpgv" % suite
        sqv = subprocess.run(["sqv", "--keyring", os.path.join(public, "tolvane.gpg"),
                              os.path.join(dists, "Release.gpg"), os.path.join(dists, "Release")],
                             stdout=subprocess.DEVNULL)
        assert sqv.returncode == 0, "%s's Release.gpg does not check with sqv" % suite
    print("check-published: the apt repository lists the %d packages with their digests, and the sources; %s indexes "
          "check with gpgv and sqv" % (len(debs), " and ".join(s + "'s" for s in suites)))


@pytest.fixture(scope="module")
def signer(publication):
    """The key the blocks must find: the throwaway one that signed, or the
    release key the guide names; and the guide's block's environment."""
    if os.environ.get("TOLVANE_THROWAWAY_KEY") == "1":
        key = os.environ.get("TOLVANE_RELEASE_KEY", "")
        assert os.access(key, os.R_OK), \
            "TOLVANE_THROWAWAY_KEY=1, and TOLVANE_RELEASE_KEY names no key file to compare with"
        fingerprint = fingerprint_of(key)
        return fingerprint, {"RECIPE_KEY": fingerprint}, "the throwaway key's, in place of the guide's"
    fingerprint = subprocess.run(["sh", "scripts/guide/release-key.sh"], cwd=facts.TOP, check=True,
                                 stdout=subprocess.PIPE, text=True).stdout.strip()
    return fingerprint, {}, "the guide's own"


def block_env(base, env):
    """BASE with ENV, and no RECIPE_KEY but ENV's: with the release key,
    the block must check the fingerprint the guide itself names."""
    return dict({k: v for k, v in base.items() if k != "RECIPE_KEY"}, **env)


def fingerprint_of(key):
    return subprocess.run(["sh", os.path.join(facts.TOP, "scripts", "release", "key-fingerprint.sh"), key], check=True,
                          stdout=subprocess.PIPE, text=True).stdout.strip()


def test_key(publication, signer):
    public = publication[0]
    published = fingerprint_of(os.path.join(public, "tolvane.gpg"))
    assert published == signer[0], "the host's tolvane.gpg is the key %s, not %s" % (published, signer[0])
    print("check-published: the host's tolvane.gpg is the key %s, %s" % (published, signer[2]))


@pytest.mark.parametrize("change", ["none", "file", "list"])
def test_check_download(change, publication, signer, work, namespace, pki):
    public, _, version = publication
    fingerprint, env, _ = signer
    site = facts.RELEASE_HOST
    ns = namespace()
    provider = "dyn.publish.example"
    services = Loopback(ns, pki(echo=facts.ECHO_HOST, provider=provider, site=site), provider, "publish", work)
    ns.write("/etc/hosts", services.hosts + "127.0.0.3 %s\n" % site)
    ns.servers(https("site", "127.0.0.3", services.pki.cert("site"), directory=public), name="site")
    file = facts.shipped_name("static", "amd64", version)
    # What a user has fetched before the guide's check.
    folder = os.path.join(work, "download")
    os.makedirs(folder)
    for name in ("SHA256SUMS", "SHA256SUMS.asc", file):
        ns.run(["curl", "-fsSLO", "https://%s/releases/latest/%s" % (site, name)], cwd=folder, check=True)
    if change in ("file", "list"):
        # The file changed after signing: same size, one byte other.
        with open(os.path.join(folder, file), "r+b") as f:
            f.seek(1000)
            f.write(b"\xff")
    if change == "list":
        # SHA256SUMS changed to name the changed file: the signature must
        # refuse it.
        sums = os.path.join(folder, "SHA256SUMS")
        text = re.sub(r"^[0-9a-f]*  %s$" % re.escape(file), "%s  %s" % (facts.sha256(os.path.join(folder, file)), file),
                      open(sums).read(), flags=re.M)
        open(sums, "w").write(text)
    status = ns.run(["bash", facts.RECIPE, "check-download", "run", folder,
                     os.path.join(folder, "check")], env=block_env(ns.env, env), stderr=subprocess.DEVNULL).returncode
    out = open(os.path.join(folder, "check.out")).read().rstrip("\n")
    lines = out.split("\n")
    # The block's last line, the word the user reads, before any colon.
    said = lines[-1].split(":")[0]
    if change == "none":
        passed = status == 0 and said == "PASS" and file + ": OK" in lines
        assert passed, "check-download did not say PASS on the published files (status %d):\n%s" % (status, out)
        print("check-published: the guide's check-download, as written, with the key %s:" % fingerprint)
        print("\n".join("  | " + line for line in lines))
        sqv = subprocess.run(["sqv", "--keyring", "tolvane.gpg", "SHA256SUMS.asc", "SHA256SUMS"], cwd=folder,
                             stdout=subprocess.PIPE, text=True).stdout.strip()
        assert sqv == fingerprint, "sqv said '%s', not %s" % (sqv, fingerprint)
        print("check-published: sqv, as Debian 13's apt checks, found the signature of %s" % sqv)
    elif change == "file":
        refused = status != 0 and said == "FAIL" and file + ": FAILED" in lines
        assert refused, "check-download did not say FAIL on a changed %s (status %d):\n%s" % (file, status, out)
        print("check-published: a changed %s refused (status %d): %s; %s" % (
            file, status, next(line for line in lines if "FAILED" in line), lines[-1]))
    else:
        # Refused at the signature: no digest was compared at all.
        compared = any(line.endswith(": OK") or line.endswith(": FAILED") for line in lines)
        refused = status != 0 and said == "FAIL" and not compared
        assert refused, "check-download did not say FAIL on a changed SHA256SUMS (status %d):\n%s" % (status, out)
        print("check-published: a changed SHA256SUMS refused at the signature (status %d): %s" % (status, lines[-1]))
