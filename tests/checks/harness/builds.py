"""The builds a check runs, by name: a static file of an architecture
("static-ARCH", under its qemu) or an amd64 package's executable ("deb12",
"deb13"): Debian 12's run here, on this Debian 12 machine's libraries, and
Debian 13's with the C library, libcurl and OpenSSL (and its
configuration) of the Debian 13 root."""
import os
import subprocess

from . import facts, static


def names(packages=("deb12", "deb13")):
    """Each static file's name, then the packages'."""
    return ["static-" + arch for arch in facts.arch_names()] + list(packages)


def deb(release):
    file = facts.shipped("deb%s" % release, "amd64")
    assert os.path.isfile(file), "no %s (make packages)" % file
    return file


class Build:
    """NAME's file, what runs it (self.command, self.env) and its name in
    the lines (self.what). A package is unpacked into WORK; DEBIAN_ROOT is
    the debian_root fixture."""

    def __init__(self, name, work, debian_root):
        self.env = {}
        if name.startswith("static-"):
            arch = name[len("static-"):]
            self.file = static.executable(arch)
            self.command = static.command(arch, self.file)
            self.what = static.described(arch)
            return
        release = name[len("deb"):]
        self.file = deb(release)
        tree = os.path.join(work, name)
        subprocess.run(["dpkg-deb", "-x", self.file, tree], check=True)
        executable = os.path.join(tree, "usr", "bin", "tolvane")
        self.what = "the Debian %s package" % release
        if release == "12":
            self.command = [executable]
        else:
            root = debian_root(13)
            libs = os.path.join(root, "usr", "lib", "x86_64-linux-gnu")
            self.command = [os.path.join(libs, "ld-linux-x86-64.so.2"), "--library-path", libs, executable]
            self.env = {"OPENSSL_CONF": os.path.join(root, "etc", "ssl", "openssl.cnf")}
