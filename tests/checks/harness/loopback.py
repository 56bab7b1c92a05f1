"""The HTTPS stand-ins for the address service and a provider, under the
names the program and its settings use, in a namespace: the echo host on
127.0.0.1, the provider on 127.0.0.2, with the test CA in the namespace's
trust store and the settings in its /etc/tolvane/prefs.conf; and a first
cycle against them, judged."""
import os
import subprocess

from . import facts
from .namespace import https, stop
from .wait import NeverCame, wait_for

# What the program prints of the provider's answer, and all a first cycle
# that reached it prints: the start line, then that.
ANSWER = "b'good 203.0.113.7'"
FIRST_LINES = "No Parameter\n" + ANSWER
UPDATE = "provider /nic/update?hostname=home.example"

# The settings key ipVersion on a dual-stack loopback, one row a setting:
# the line added to the settings, the lines a first cycle prints after "No
# Parameter", and the requests the services log.
_PATH = "/nic/update?hostname=home.example"
IPV6_SETTINGS = {
    "no ipVersion": ("", ["b'good 203.0.113.7'"], ["echo /?format=raw", "provider " + _PATH]),
    "ipVersion = 6": ("ipVersion = 6", ["b'good 2001:db8::7'"], ["echo6 /?format=raw", "provider6 " + _PATH]),
    "ipVersion = both": ("ipVersion = both", ["IPv4: b'good 203.0.113.7'", "IPv6: b'good 2001:db8::7'"],
                         ["echo /?format=raw", "provider " + _PATH, "echo6 /?format=raw", "provider6 " + _PATH]),
}


def prefs(provider_host, user):
    return """[DEFAULT]
urlUpdate = https://%s/nic/update?hostname=
user = %s
password = %s-password
hostname = home.example
""" % (provider_host, user, user)


class Loopback:
    """The services in NS, with certificates of PKI (which holds "echo"
    and "provider" for their hosts, and "echo6" where DUAL_STACK); their
    requests in self.servers; self.hosts, the hosts file that sends their
    names to them, in the namespace's /etc. With DUAL_STACK the address
    service's IPv6 name answers on fd7e::1 alone and the provider on fd7e::2
    as well as 127.0.0.2, the echo service's own name staying on IPv4
    alone, as the real ones are: their IPv6 selves log as echo6 and
    provider6. ECHO_ADDRESS is where the echo host's name goes (a server of
    the check's own may stand in for it there)."""

    def __init__(self, ns, pki, provider_host, user, work, dual_stack=False, echo_address="127.0.0.1"):
        self.ns, self.pki, self.work, self.cycles = ns, pki, work, 0
        self.provider_host = provider_host
        self.prefs = prefs(provider_host, user)
        ns.trust(pki.ca)
        self.hosts = "127.0.0.1 localhost\n%s %s\n127.0.0.2 %s\n" % (echo_address, facts.ECHO_HOST, provider_host)
        services = [https("echo", "127.0.0.1", pki.cert("echo"), answer="203.0.113.7"),
                    https("provider", "127.0.0.2", pki.cert("provider"), answer="good 203.0.113.7")]
        if dual_stack:
            ns.ip("-6", "addr", "add", "fd7e::1/128", "dev", "lo")
            ns.ip("-6", "addr", "add", "fd7e::2/128", "dev", "lo")
            self.hosts += "fd7e::1 %s\nfd7e::2 %s\n" % (facts.ECHO6_HOST, provider_host)
            services += [https("echo6", "fd7e::1", pki.cert("echo6"), answer="2001:db8::7"),
                         https("provider6", "fd7e::2", pki.cert("provider"), answer="good 2001:db8::7")]
        ns.write("/etc/hosts", self.hosts)
        ns.write("/etc/tolvane/prefs.conf", self.prefs)
        self.servers = ns.servers(*services)

    def first_cycle(self, command, lines=2, seconds=30, env=None):
        """Runs COMMAND in the namespace until it has printed LINES lines
        (the start line and a first cycle's), then stops it before its
        5-minute pause; its output. Fails, after stopping it, when they did
        not come within SECONDS. ENV: what it gets beside the namespace's
        environment."""
        self.cycles += 1
        out = os.path.join(self.work, "out-%d" % self.cycles)
        self.servers.clear()
        with open(out, "w") as f:
            program = self.ns.popen(command, stdout=f, stderr=subprocess.STDOUT, env=dict(self.ns.env, **(env or {})))

        def printed():
            with open(out) as f:
                return f.read()

        try:
            wait_for("the first cycle's %d lines" % lines, lambda: printed().count("\n") >= lines, seconds)
        except NeverCame as e:
            raise AssertionError("%s; it printed:\n%s" % (e, printed())) from None
        finally:
            # Ended by its own fault before, it is named by what it printed.
            stop(program)
        self.servers.check()
        return printed().rstrip("\n")

    def judge(self, what, printed, expected=ANSWER, requests=None):
        """Passes when PRINTED is the start line, then EXPECTED, and the
        provider got the update if EXPECTED is its answer, or the services
        logged REQUESTS exactly, where given."""
        assert printed == "No Parameter\n" + expected, "%s: printed\n%s" % (what, printed)
        logged = self.servers.lines()
        if requests is not None:
            assert logged == requests, "%s: the services logged\n%s\nnot\n%s" % (
                what, "\n".join(logged), "\n".join(requests))
        elif expected == ANSWER:
            assert UPDATE in logged, "%s: the provider got no update" % what
        print("%s: passed" % what)
