"""The user's guide's choice of static file on an OpenWrt router, as the
router runs it: for each DISTRIB_ARCH of the table below, BusyBox's ash
runs the guide's block openwrt-arch as written, with an
/etc/openwrt_release naming that DISTRIB_ARCH, and must print the table's
answer. The file it chose then runs on that processor under qemu (amd64
natively), in a root holding nothing but itself and qemu, far enough to
show that it starts: "No Parameter", the line about the missing settings
file, and still running. Where the table names a file that must not run
on that processor (the one a router there would wrongly take, or the
nearest one to a "none"), that file must die there with SIGILL: that is
why the guide does not choose it. Every pattern of the block's case must
match a DISTRIB_ARCH of the table, so that the table grows with the block.
A file is noted once every row has passed."""
import fnmatch
import os
import re
import resource
import shutil
import signal
import subprocess

import pytest

from harness import facts, static
from harness.namespace import stop
from harness.wait import NeverCame, wait_for

# DISTRIB_ARCH, the block's answer, the core its file must start on (a qemu
# -cpu value, given to the qemu of that file's architecture; native; or -
# for none), and FILE@CPU that must die there (- for nothing to show).
#
# qemu has no Cortex-A5: the Cortex-A7 stands in, with NEON or the whole
# FPU turned off where OpenWrt's name has none. 32-bit qemu has no
# Cortex-A53 either: the Cortex-A15 stands in, as the armhf file uses
# nothing of ARMv7 that the A53's 32-bit state lacks. The FPU-less
# Cortex-A9 of bcm53xx is qemu's cortex-a9 with vfp=off,neon=off, where the
# armhf file dies as it does on those routers. qemu's Cortex-A9 FPU has 32
# double registers, so vfpv3-d16 is not modelled; Debian's armhf is built
# for 16. No Pentium 4 either: the Pentium III stands in, and a Pentium 4
# has all of its instructions. No Geode: its none is said without a run.
# MIPS and big-endian XScale have no file at all.
ROWS = """
aarch64_cortex-a53         arm64    cortex-a53                 -
aarch64_cortex-a72         arm64    cortex-a72                 -
aarch64_cortex-a76         arm64    cortex-a76                 -
aarch64_generic            arm64    cortex-a35                 -
aarch64_armv8-a            arm64    cortex-a35                 -
arm_cortex-a5_vfpv4        armhf    cortex-a7,neon=off         -
arm_cortex-a5_neon-vfpv4   armhf    cortex-a7                  -
arm_cortex-a7_vfpv4        armhf    cortex-a7,neon=off         -
arm_cortex-a7_neon-vfpv4   armhf    cortex-a7                  -
arm_cortex-a8_vfpv3        armhf    cortex-a8                  -
arm_cortex-a9_neon         armhf    cortex-a9                  -
arm_cortex-a9_vfpv3        armhf    cortex-a9,neon=off         -
arm_cortex-a9_vfpv3-d16    armhf    cortex-a9,neon=off         -
arm_cortex-a15_neon-vfpv4  armhf    cortex-a15                 -
arm_cortex-a53_neon-vfpv4  armhf    cortex-a15                 -
arm_cortex-a5              armel    cortex-a7,vfp=off,neon=off armhf@cortex-a7,vfp=off,neon=off
arm_cortex-a7              armel    cortex-a7,vfp=off,neon=off armhf@cortex-a7,vfp=off,neon=off
arm_cortex-a9              armel    cortex-a9,vfp=off,neon=off armhf@cortex-a9,vfp=off,neon=off
arm_arm1176jzf-s_vfp       armel    arm1176                    armhf@arm1176
arm_mpcore                 armel    arm11mpcore,vfp=off        armhf@arm11mpcore,vfp=off
arm_mpcore_vfp             armel    arm11mpcore                armhf@arm11mpcore
arm_arm926ej-s             armel    arm926,vfp=off             armhf@arm926,vfp=off
arm_xscale                 armel    pxa270                     armhf@pxa270
arm_fa526                  none     -                          armel@sa1110
armeb_xscale               none     -                          -
x86_64                     amd64    native                     -
i386_pentium4              i386     pentium3                   -
i386_pentium-mmx           none     -                          i386@pentium
i386_i486                  none     -                          i386@486
i386_geode                 none     -                          -
riscv64_riscv64            riscv64  sifive-u54                 -
mips_24kc                  none     -                          -
mipsel_24kc                none     -                          -
mipsel_74kc                none     -                          -
"""
TABLE = {row.split()[0]: row.split()[1:] for row in ROWS.strip().splitlines()}

pytestmark = [pytest.mark.openwrt_arch, pytest.mark.static, pytest.mark.notes("openwrt arch check"),
              pytest.mark.timeout(180)]


def block():
    return facts.recipe("openwrt-arch") + "\n"


def test_patterns(tested):
    """Each pattern of the block's case, its continued lines joined, must be
    met by a row: a name added to the block without a row here fails."""
    joined = re.sub(r"\\\n", "", block())
    case = re.search(r"^ *case .*?\n(.*?)^ *esac", joined, re.S | re.M)
    patterns = [p.strip() for line in (case.group(1) if case else "").splitlines() if ")" in line
                for p in line.split(")")[0].split("|") if p.strip()]
    assert patterns, "found no case pattern in the block openwrt-arch"
    unmet = [p for p in patterns if not any(fnmatch.fnmatchcase(name, p) for name in TABLE)]
    assert not unmet, "the block's patterns %s meet no DISTRIB_ARCH of the table" % unmet


def root_for(work, arch, core):
    """A root holding ARCH's static file as /tolvane and the qemu that runs
    it on CORE; no /etc/tolvane, so no settings to read. What runs it there."""
    file = static.executable(arch)
    root = os.path.join(work, "root-%s-%s" % (arch, core))
    os.makedirs(root, exist_ok=True)
    shutil.copy(file, os.path.join(root, "tolvane"))
    qemu = [] if core == "native" else facts.arch_qemu(arch, core)
    assert core == "native" or qemu, "%s is the build machine's own, run natively, not on %s" % (arch, core)
    if qemu:
        shutil.copy(shutil.which(qemu[0]), os.path.join(root, qemu[0]))
    said = "under " + " ".join(qemu) if qemu else "natively"
    return file, ["chroot", root] + (["/" + qemu[0]] + qemu[1:] if qemu else []) + ["/tolvane"], said


@pytest.mark.parametrize("name", TABLE)
def test_openwrt_arch(name, work, namespace, tested):
    want, core, wrong = TABLE[name]
    ns = namespace()
    # The block, as BusyBox's ash reads it on a router whose release file
    # names it: line by line from its input, as when pasted.
    assert shutil.which("busybox"), "no busybox (sh scripts/common/install-deps.sh static)"
    ns.write("/etc/openwrt_release", "DISTRIB_ID='OpenWrt'\nDISTRIB_RELEASE='24.10.0'\nDISTRIB_ARCH='%s'\n" % name)
    chose = ns.run(["busybox", "ash"], input=block(), stdout=subprocess.PIPE, text=True)
    said = chose.stdout.strip()
    assert chose.returncode == 0, "%s: the block ended with status %d, printing '%s'" % (name, chose.returncode, said)
    if want == "none":
        assert said == "none" or said.startswith("none: "), "%s: the block printed '%s', not none" % (name, said)
    else:
        assert said == want, "%s: the block printed '%s', not '%s'" % (name, said, want)
    print("check-openwrt-arch: %s: the block prints '%s'" % (name, said))
    if want != "none":
        file, command, how = root_for(work, want, core)
        out = os.path.join(work, "out-starts")
        with open(out, "w") as f:
            program = ns.popen(command, stdout=f, stderr=subprocess.STDOUT)
        try:
            wait_for("two lines", lambda: open(out).read().count("\n") >= 2 or program.poll() is not None, 30)
        except NeverCame:
            pass
        alive = program.poll() is None
        stop(program)
        lines = open(out).read().splitlines() + ["", ""]
        missing = (lines[1].startswith("Settings file /etc/tolvane/prefs.conf: ")
                   and "No such file or directory" in lines[1])
        started = alive and lines[0] == "No Parameter" and missing
        assert started, "%s %s did not start (still running: %s); it printed:\n%s" % (
            want, how, alive, open(out).read())
        print("  %s %s: '%s', '%s', still running" % (want, how, lines[0], lines[1]))
        tested(file)
    if wrong != "-":
        arch, cpu = wrong.split("@", 1)
        _, command, how = root_for(work, arch, cpu)
        # qemu ends itself with the signal its program got, and writes no
        # core file of it into the work directory.
        ended = ns.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60,
                       preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        died = ended.returncode in (-signal.SIGILL, 128 + signal.SIGILL) and "No Parameter" not in ended.stdout
        assert died, "%s %s should die with SIGILL, and ended with status %d; it printed:\n%s" % (
            arch, how, ended.returncode, ended.stdout)
        print("  %s %s: dies with SIGILL, as it must" % (arch, how))
