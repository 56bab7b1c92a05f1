"""A built executable's first cycle against the address service and a
provider on loopback, over HTTPS: it must print the provider's answer, and
the provider must have had the update. --tolvane names the executable
(/usr/bin/tolvane, where the package's own test runs it), --runner what
starts one of another architecture (qemu-arm-static -cpu arm1176, say)."""
import pytest

from harness import facts
from harness.loopback import Loopback

pytestmark = [pytest.mark.first_cycle, pytest.mark.timeout(120)]


def test_first_cycle(tolvane, work, namespace, pki):
    ns = namespace()
    loopback = Loopback(ns, pki(echo=facts.ECHO_HOST, provider="dyn.cycle.example"), "dyn.cycle.example", "cycle", work)
    what = "first-cycle: %s%s" % (tolvane[-1], " under " + " ".join(tolvane[:-1]) if tolvane[:-1] else "")
    loopback.judge(what, loopback.first_cycle(tolvane))
