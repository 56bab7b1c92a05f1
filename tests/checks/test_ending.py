"""The real executable, sent SIGTERM or SIGINT wherever it may be waiting:
in the pause between cycles, in the name lookup of the address service
(whose DNS server never answers), and in a request whose server accepts the
connection and never answers. Each time it must end at once with status 0,
its lines already written."""
import os
import signal
import subprocess

import pytest

from harness import facts
from harness.namespace import dns, silent
from harness.wait import NeverCame, wait_for

pytestmark = [pytest.mark.ending, pytest.mark.timeout(60)]

PREFS = "[DEFAULT]\nurlUpdate = https://provider.test/u?h=\nuser = u\npassword = p\nhostname = h\n"


@pytest.mark.parametrize("signame", ["SIGTERM", "SIGINT"])
@pytest.mark.parametrize("stage", ["pause", "lookup", "request"])
def test_ending(stage, signame, tolvane, work, namespace):
    ns = namespace()
    # No settings: the program pauses after its first lines.
    if stage != "pause":
        ns.write("/etc/tolvane/prefs.conf", PREFS)
    ns.write("/etc/hosts", "127.0.0.1 localhost\n" + ("127.0.0.1 %s\n" % facts.ECHO_HOST if stage == "request" else ""))
    # The DNS server answers no question at all; the web server accepts and
    # never answers.
    servers = ns.servers(dns("dns", quiet=True), silent("web", "127.0.0.1"))
    out = os.path.join(work, "out")
    with open(out, "w") as f:
        program = ns.popen(tolvane, stdout=f, stderr=subprocess.STDOUT)

    def printed():
        with open(out) as f:
            return f.read()

    def there():
        # The program sets its signal handlers before its first line, so
        # until then a signal would end it by the default action instead,
        # and no question or connection counts before.
        if stage == "pause":
            return printed().count("\n") >= 2
        if not printed().startswith("No Parameter\n"):
            return False
        if stage == "lookup":
            return any(line.startswith("dns ") for line in servers.lines())
        return "web accepted" in servers.lines()

    where = True
    try:
        wait_for("the %s" % stage, there, 20, interval=0.05)
    except NeverCame:
        where = False
    program.send_signal(getattr(signal, signame))
    try:
        status = program.wait(timeout=10)
    except subprocess.TimeoutExpired:
        status = "still running 10 s after the signal"
    servers.check()
    lines = printed()
    ok = where and status == 0 and lines.startswith("No Parameter\n")
    line = "ending_check: %s in the %s: %s (status %s, output %r)" % (
        signame, stage, "passed" if ok else "FAILED" + ("" if where else ", never got there"), status, lines)
    print(line)
    assert ok, line
