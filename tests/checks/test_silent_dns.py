"""A shipped build's own executable, run where every DNS server named in
resolv.conf takes the question and never answers: three of them, on
127.0.0.1-3, with the C library's default options (no timeout or attempts
line), the address service's name in no hosts file and valid settings.

Each try at the address service must give up its look-up at the program's
own 10-second connection limit, whatever resolver the build carries (the
static file's c-ares, the Debian packages' libcurl with its threaded
getaddrinfo, Debian 12's and 13's each installed in its own release's root,
Windows' under wine), and the line must then name the silent look-up. After
"No Parameter" the program must print exactly that line, within 60 s of the
first: the four tries take 40 s, where a libcurl that waits for its
resolver thread at clean-up takes glibc's timeout x attempts x servers, 30
s a try, 112 s in all (as the packages and the Windows build did before
their look-ups were left behind). The time is printed, to be quoted. The
servers' logs must show the program asked them: a run that never looked
the name up proves nothing.
"""
import glob
import os
import shutil
import subprocess
import time
import zipfile

import pytest

from harness import facts
from harness.namespace import dns
from harness.wait import NeverCame, wait_for

# The seconds the program has for each of its two lines (the second counted
# from the first), and the silent servers in resolv.conf, as many as the C
# library reads.
LIMIT = 60
SERVERS = 3
EXPECTED = ("No Parameter\nNo answer from the address service at https://%s:443: "
            "no DNS server answered the look-up of %s." % (facts.ECHO_HOST, facts.ECHO_HOST))
# Any valid settings: the cycle never gets past the address service.
PREFS = """[DEFAULT]
urlUpdate = https://dyn.silent.example/nic/update?hostname=
user = silent
password = silent-password
hostname = home.example
"""

pytestmark = [pytest.mark.silent_dns, pytest.mark.notes("silent DNS check", by="arrange"), pytest.mark.timeout(300)]


def static_amd64(work, namespace):
    file = facts.shipped("static", "amd64")
    assert os.access(file, os.X_OK), "no %s (make static)" % file
    return file, os.path.basename(file), namespace(), [file]


def package(release):
    def arrange(work, namespace):
        """Installed as a user installs it, with that release's libcurl and
        C library, in its root through a throwaway layer."""
        deb = facts.shipped("deb%s" % release, "amd64")
        assert os.path.isfile(deb), "no %s (make packages)" % deb
        ns = namespace(release)
        installed = ns.run(["dpkg", "-i", deb], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        assert installed.returncode == 0, "dpkg -i %s failed in the Debian %s root:\n%s" % (
            deb, release, installed.stdout)
        # Named by the libcurl package it loads there.
        libcurl = ns.run(["sh", "-c", """
            lib=$(ldd /usr/bin/tolvane | awk '/libcurl/ { print $3 }')
            package=$(dpkg -S "$(readlink -f "$lib")" | sed -n '1s/: .*//p')
            echo "${package%:*} $(dpkg-query -W -f '${Version}' "$package")" """],
                         check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
        return deb, "the Debian %s package with %s" % (release, libcurl), ns, ["/usr/bin/tolvane"]
    return arrange


def windows(work, namespace):
    """The download's tolvane.exe under wine, in the prefix make
    test-windows set up or $WINEPREFIX (wine resolves names through this
    machine's C library, so the namespace's resolv.conf is the one it
    reads). The settings go beside the .exe, where Windows reads them."""
    zip = facts.shipped("windows")
    assert os.path.isfile(zip), "no %s (make windows)" % zip
    for tool in ("wine", "wineserver"):
        assert shutil.which(tool), "%s is missing (scripts/common/install-deps.sh windows)" % tool
    prefix = os.environ.get("WINEPREFIX", os.path.join(facts.TOP, "build", "windows", "wineprefix"))
    assert os.path.isfile(os.path.join(prefix, "system.reg")), "no wine prefix in %s (make test-windows)" % prefix
    zipfile.ZipFile(zip).extractall(os.path.join(work, "unpacked"))
    exe, = glob.glob(os.path.join(work, "unpacked", "*", "tolvane.exe"))
    with open(os.path.join(os.path.dirname(exe), "prefs.conf"), "w") as f:
        f.write(PREFS)
    ns = namespace()
    ns.env.update(WINEPREFIX=prefix, WINEDEBUG="-all")
    return zip, "%s's tolvane.exe under wine" % os.path.basename(zip), ns, ["wine", exe]


@pytest.mark.parametrize("arrange", [
    pytest.param(static_amd64, id="static-amd64", marks=pytest.mark.static),
    pytest.param(package(12), id="deb12", marks=pytest.mark.packages),
    pytest.param(package(13), id="deb13", marks=pytest.mark.packages),
    pytest.param(windows, id="windows", marks=pytest.mark.windows),
])
def test_silent_dns(arrange, work, namespace, tested):
    file, what, ns, command = arrange(work, namespace)
    ns.write("/etc/resolv.conf", "".join("nameserver 127.0.0.%d\n" % n for n in range(1, SERVERS + 1)))
    ns.write("/etc/tolvane/prefs.conf", PREFS)
    servers = ns.servers(*[dns("dns%d" % n, "127.0.0.%d" % n, quiet=True) for n in range(1, SERVERS + 1)])
    on_windows = command[0] == "wine"

    out_path, err_path = os.path.join(work, "out"), os.path.join(work, "err")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        # Wine says things of its own on standard error; the program writes
        # its lines to standard output.
        program = ns.popen(command, stdout=out, stderr=err if on_windows else subprocess.STDOUT)
    # The time is the cycle's, from its first line: wine alone took 30 s to
    # start on a busy machine.
    started = time.monotonic()
    first = seconds = None

    def lines():
        with open(out_path) as f:
            return f.read().count("\n")

    def came(count):
        """COUNT lines, or the program's end, which no later line follows."""
        return lines() >= count or program.poll() is not None

    try:
        wait_for("the program's first line", lambda: came(1), LIMIT)
    except NeverCame:
        pass
    if lines() >= 1:
        cycle = time.monotonic()
        first = cycle - started
        try:
            wait_for("the program's second line", lambda: came(2), LIMIT)
        except NeverCame:
            pass
        if lines() >= 2:
            seconds = time.monotonic() - cycle
    ended = lines() < 2 and program.poll() is not None
    if program.poll() is None:
        program.kill()
    program.wait()
    if on_windows:
        # The prefix's server ends once no program of its own is left. One
        # that will not end would hold the prefix for the checks after this
        # one: it is killed, and the check fails.
        if ns.run(["timeout", "30", "wineserver", "-w"]).returncode != 0:
            killed = ns.run(["wineserver", "-k"]).returncode == 0
            pytest.fail("%s: wine's server did not end within 30 s of the program%s" % (
                what, "" if killed else ", and wineserver -k failed too"))
    servers.check()

    with open(out_path) as f:
        printed = f.read().rstrip("\n")
    if on_windows:
        printed = printed.replace("\r", "")
    # How many questions (A, AAAA) for the echo host server N took.
    logged = servers.lines()

    def questions(n):
        return sum(1 for line in logged if line.split()[0] == "dns%d" % n and line.split()[2] == facts.ECHO_HOST)

    asked = ", ".join("127.0.0.%d asked %d times" % (n, questions(n)) for n in range(1, SERVERS + 1))
    print("check-silent-dns: %s, %d silent servers:%s%s %s" % (
        what, SERVERS, " the second line %.1f s after the first;" % seconds if seconds is not None else "",
        " the first %.1f s after the start;" % first if first is not None else "", asked))
    print("\n".join("  | " + line for line in printed.split("\n")))

    failures = []
    if printed != EXPECTED:
        with open(err_path) as f:
            stderr = f.read()
        failures.append("printed\n%s\nnot:\n%s%s" % (
            "\n".join("  | " + line for line in printed.split("\n")),
            "\n".join("  | " + line for line in EXPECTED.split("\n")),
            "\nand on its standard error:\n" + stderr if stderr else ""))
    if ended:
        failures.append("the program ended before its second line")
    elif first is None:
        failures.append("no line within %d s of its start" % LIMIT)
    elif seconds is None:
        failures.append("no second line within %d s of the first" % LIMIT)
    elif seconds >= LIMIT:
        failures.append("the second line came %.1f s after the first, not within %d s: a look-up was waited for"
                        % (seconds, LIMIT))
    if questions(1) == 0:
        failures.append("the first DNS server was never asked for %s" % facts.ECHO_HOST)
    if failures:
        pytest.fail("%s: %s" % (what, "; ".join(failures)), pytrace=False)
    print("check-silent-dns: %s: passed" % what)
    tested(file)
