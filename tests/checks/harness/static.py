"""The static files as their checks run them: the file of an architecture,
the qemu that runs it on its board's core, and a root of nothing but the
file (and qemu), its settings, a resolv.conf and what the check adds."""
import os
import shutil
import subprocess

from . import facts


def executable(arch):
    """The static file of ARCH, which must be there."""
    file = facts.shipped("static", arch)
    assert os.access(file, os.X_OK), "no %s (make static ARCH=%s)" % (file, arch)
    return file


def described(arch):
    """ARCH, and the qemu it runs under, as the lines name them."""
    qemu = facts.arch_qemu(arch)
    return arch + (" under " + " ".join(qemu) if qemu else "")


def command(arch, file):
    """What runs FILE of ARCH here: under its qemu, for another processor."""
    return facts.arch_qemu(arch) + [file]


class Root:
    """In PATH: the file as /tolvane, qemu as /qemu where ARCH needs one, a
    resolv.conf naming 127.0.0.1 and the settings PREFS."""

    def __init__(self, path, arch, file, prefs):
        self.path, self.qemu = path, facts.arch_qemu(arch)
        os.makedirs(os.path.join(path, "etc", "tolvane"))
        shutil.copy(file, os.path.join(path, "tolvane"))
        if self.qemu:
            shutil.copy(shutil.which(self.qemu[0]), os.path.join(path, "qemu"))
        self.write("/etc/resolv.conf", "nameserver 127.0.0.1\n")
        self.write("/etc/tolvane/prefs.conf", prefs)

    def write(self, path, text):
        os.makedirs(os.path.dirname(self.path + path), exist_ok=True)
        with open(self.path + path, "w") as f:
            f.write(text)

    def ca_into(self, pki, directory):
        """The test CA in DIRECTORY of the root, as a hashed certificate
        directory holds it."""
        os.makedirs(self.path + directory, exist_ok=True)
        shutil.copy(pki.ca, os.path.join(self.path + directory, "tolvane-loopback-ca.pem"))
        subprocess.run(["openssl", "rehash", self.path + directory], check=True)

    def command(self, *before):
        """The file chrooted into the root, under its qemu where it has one,
        after BEFORE (a wrapper of chroot)."""
        inside = ["/qemu"] + self.qemu[1:] + ["/tolvane"] if self.qemu else ["/tolvane"]
        return list(before) + ["chroot", self.path] + inside
