"""The settings key ipVersion on a dual-stack loopback: the address
service's name on 127.0.0.1 alone and its IPv6 name on fd7e::1 alone, as
the real ones are, and the provider on both 127.0.0.2 and fd7e::2. A
build's first cycle, once for each setting, must print the provider's
answers and send its update requests over the families the setting names:
no key, one update over IPv4, the A record, as before the key; 6, one
over IPv6, with the IPv6 address service's address; both, one over each,
each line led by its family. Each static file (other processors under
qemu on their board's core) and each amd64 package with its release's
libcurl."""
import pytest

from harness import builds, facts
from harness.loopback import IPV6_SETTINGS, Loopback

PROVIDER = "dyn.ipv6.example"

pytestmark = [pytest.mark.ipv6, pytest.mark.notes("IPv6 check", by="build"), pytest.mark.timeout(120)]


@pytest.mark.parametrize("setting", IPV6_SETTINGS)
@pytest.mark.parametrize("build", [pytest.param(name, marks=pytest.mark.static if name.startswith("static-")
                                                else pytest.mark.packages) for name in builds.names()])
def test_ipv6(build, setting, work, namespace, pki, debian_root, tested):
    built = builds.Build(build, work, debian_root)
    ns = namespace()
    services = Loopback(ns, pki(echo=facts.ECHO_HOST, provider=PROVIDER, echo6=facts.ECHO6_HOST), PROVIDER, "ipv6",
                        work, dual_stack=True)
    key, lines, requests = IPV6_SETTINGS[setting]
    ns.write("/etc/tolvane/prefs.conf", services.prefs + key + "\n")
    printed = services.first_cycle(built.command, lines=1 + len(lines), env=built.env)
    # What it printed and the services logged, for the record.
    print("\n".join(["  | " + line for line in printed.split("\n")]
                    + ["  > " + line for line in services.servers.lines()]))
    services.judge("check-ipv6: %s, %s" % (built.what, setting), printed, "\n".join(lines), requests)
    tested(built.file)
