"""What the checks read from the tree's tables, through the tables' own
readers: the architectures (scripts/common/architectures.sh), the shipped
files (scripts/release/shipped.sh), the versions (scripts/common/version.sh),
the address services' names (update/echo-url, update/echo6-url), the
project's host (packaging/release-address) and the guide's blocks
(scripts/guide/recipe.sh); and a file's digest, as the lists name it."""
import functools
import hashlib
import os
import subprocess

TOP = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))


def _sh(script, *args):
    return subprocess.run(["sh", "-c", script, "sh", *args], cwd=TOP, check=True, stdout=subprocess.PIPE,
                          text=True).stdout


def _host(file):
    with open(os.path.join(TOP, "update", file)) as f:
        return f.read().split("/")[2]


ECHO_HOST = _host("echo-url")
ECHO6_HOST = _host("echo6-url")
with open(os.path.join(TOP, "packaging", "release-address")) as _f:
    RELEASE_HOST = _f.read().strip()
# The guide's blocks' runner: RECIPE NAME prints a block, RECIPE NAME run DIR
# OUT runs it.
RECIPE = os.path.join(TOP, "scripts", "guide", "recipe.sh")


def recipe(name):
    """The guide's block NAME, as written."""
    return subprocess.run(["bash", RECIPE, name], check=True, stdout=subprocess.PIPE, text=True).stdout.rstrip("\n")


def sha256(path):
    """The SHA-256 of the file PATH, in hex."""
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


@functools.lru_cache(maxsize=None)
def arch_names():
    """The architectures of scripts/common/architectures, in its order."""
    names = _sh("top=. && . scripts/common/architectures.sh && arch_names").split()
    assert names, "scripts/common/architectures names no architecture"
    return names


def arch_pie(arch):
    """Whether ARCH's static file is position-independent (column 9)."""
    return arch_field(arch, 9) == "pie"


def arch_native():
    """The architectures whose programs run here without qemu."""
    return [arch for arch in arch_names() if not arch_qemu(arch)]


@functools.lru_cache(maxsize=None)
def arch_qemu(arch, cpu=""):
    """The command that runs a program of ARCH on its board's core, or on
    CPU (a qemu -cpu value), as a list (empty for the build machine's own)."""
    return _sh('top=. && . scripts/common/architectures.sh && arch_qemu "$1" "$2"', arch, cpu).split()


@functools.lru_cache(maxsize=None)
def arch_field(arch, n):
    """The Nth column of ARCH's line of the table (5: the image platform)."""
    return _sh('top=. && . scripts/common/architectures.sh && arch_field "$1" "$2"', arch, str(n)).strip()


@functools.lru_cache(maxsize=None)
def arch_qemu_cpu(arch):
    """The core of ARCH's board alone (cortex-a7), as QEMU_CPU gives it to
    a qemu that binfmt_misc starts; "" for the build machine's own."""
    return _sh('top=. && . scripts/common/architectures.sh && arch_qemu_cpu "$1"', arch).strip()


@functools.lru_cache(maxsize=None)
def version(which=""):
    """The tree's version, or with "next" the release after it."""
    return _sh('sh scripts/common/version.sh "$@"', *([which] if which else [])).strip()


def shipped(name, arch=""):
    """The path of the shipped file NAME (of ARCH) in the tree, absolute."""
    path = subprocess.run(["sh", "scripts/release/shipped.sh", "path", name] + ([arch] if arch else []),
                          cwd=TOP, check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
    return os.path.join(TOP, path)


def shipped_name(name, arch="-", of=None):
    """The file name alone of the shipped file NAME (of ARCH), of the
    version OF (the tree's by default)."""
    return subprocess.run(["sh", "scripts/release/shipped.sh", "name", name, arch] + ([of] if of else []), cwd=TOP,
                          check=True, stdout=subprocess.PIPE, text=True).stdout.strip()


def tested(file, check):
    """Notes that CHECK passed on FILE (scripts/release/tested.sh)."""
    subprocess.run(["sh", os.path.join(TOP, "scripts", "release", "tested.sh"), file, check], check=True)
