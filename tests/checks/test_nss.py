"""A static file's first cycle, once per hosts line, in a root holding
another system's C library: Debian 13's glibc and the NSS modules desktops
and other distributions name for host lookups (myhostname, mdns, resolve,
mymachines), per the run's sources file (Debian 12's where the archive has
no Debian 13 ones: "NSS check, Debian 12 libraries"). A loopback DNS server
answers the address service's and provider's names, in no hosts file, so
every lookup is real. The cycle must end with the provider's answer: the
program must never load a module, which would bring that other libc.so.6
into it; and one run, traced under a hosts line naming them all, must
have asked the DNS server for the address service and opened no module.
Files for other processors run under qemu on the core of the board or PC
they are for."""
import glob
import os
import shutil
import subprocess
import tempfile

import pytest

from harness import facts, static
from harness.loopback import Loopback
from harness.namespace import dns

PROVIDER = "dyn.nss.example"
# The hosts lines of the systems that load modules of their own; None: the
# traced run's, which names them all.
LINES = {
    "Fedora": "files myhostname resolve [!UNAVAIL=return] dns",
    "Arch": "mymachines resolve [!UNAVAIL=return] files myhostname dns",
    "Raspberry Pi OS": "files mdns4_minimal [NOTFOUND=return] dns",
    "Debian 13 with libnss-myhostname": "files myhostname dns",
    "traced": "files mymachines myhostname mdns4_minimal resolve dns",
}

pytestmark = [pytest.mark.nss, pytest.mark.static, pytest.mark.notes("NSS check", by="arch"), pytest.mark.timeout(180)]


@pytest.fixture(scope="module")
def libraries():
    """ARCH's packages of the check, unpacked once a session: their tree
    and the Debian release they are of."""
    trees = {}
    parent = os.path.join(facts.TOP, "build", "checks")
    os.makedirs(parent, exist_ok=True)
    directory = tempfile.mkdtemp(prefix="nss-libraries.", dir=parent)

    def unpacked(arch):
        if arch not in trees:
            tree = os.path.join(directory, arch)
            codename = subprocess.run(["sh", os.path.join(facts.TOP, "scripts", "sources", "fetch-packages.sh"), arch,
                                       tree], check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
            release = subprocess.run(["sh", "-c", 'top=. && . scripts/common/releases.sh && release_of_codename "$1"',
                                      "sh", codename], cwd=facts.TOP, stdout=subprocess.PIPE, text=True).stdout.strip()
            assert release, "%s: the packages are of '%s', no release of scripts/common/releases" % (arch, codename)
            trees[arch] = tree, release
        return trees[arch]

    yield unpacked
    shutil.rmtree(directory, ignore_errors=True)


@pytest.mark.parametrize("line", LINES)
@pytest.mark.parametrize("arch", facts.arch_names())
def test_nss(arch, line, work, namespace, pki, libraries, tested):
    file = static.executable(arch)
    tree, release = libraries(arch)
    check = "NSS check" if release == "13" else "NSS check, Debian %s libraries" % release
    if release != "13":
        print("check-nss: %s: Debian %s's packages, noted as \"%s\"" % (arch, release, check))
    ns = namespace()
    services = Loopback(ns, pki(echo=facts.ECHO_HOST, provider=PROVIDER), PROVIDER, "nss", work)
    servers = ns.servers(dns("dns", records={facts.ECHO_HOST: "127.0.0.1", PROVIDER: "127.0.0.2"}), name="dns")
    path = os.path.join(work, "root")
    shutil.copytree(tree, path, symlinks=True)
    root = static.Root(path, arch, file, services.prefs)
    root.write("/etc/hosts", "127.0.0.1 localhost\n::1 localhost\n")
    root.ca_into(services.pki, "/etc/ssl/certs")
    root.write("/etc/nsswitch.conf", "passwd: files\ngroup: files\nhosts: %s\n" % LINES[line])
    glibc = (glob.glob(path + "/usr/lib/*/libc.so.6") + glob.glob(path + "/lib/*/libc.so.6") + [""])[0][len(path):]
    if line != "traced":
        services.judge("check-nss: %s, hosts line of %s (%s), beside %s"
                       % (static.described(arch), line, LINES[line], glibc),
                       services.first_cycle(root.command()))
    else:
        # Whatever the C library beside it, the program must open no module.
        trace = os.path.join(work, "trace")
        if root.qemu:
            with open(trace, "w") as err:
                ns.run(["timeout", "10"] + root.command()[:-1] + ["-strace", "/tolvane"],
                       stdout=subprocess.DEVNULL, stderr=err)
        else:
            ns.run(["timeout", "5", "strace", "-f", "-e", "trace=open,openat", "-o", trace] + root.command(),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        traced = open(trace).read()
        reached = "prefs.conf" in traced
        assert reached, "check-nss: %s: the traced run did not get as far as its settings" % arch
        asked = any(line.split()[-1] == facts.ECHO_HOST for line in servers.lines())
        assert asked, "check-nss: %s: the traced run asked the DNS server nothing about %s: it looked nothing up" % (
            arch, facts.ECHO_HOST)
        opened = [l for l in traced.splitlines() if "libnss_" in l]
        assert not opened, "check-nss: %s: the program opened an NSS module:\n%s" % (arch, "\n".join(opened))
        print("check-nss: %s: traced, it looked %s up and opened no NSS module" % (arch, facts.ECHO_HOST))
    tested(file, check)
