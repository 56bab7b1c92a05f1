"""A static file's first cycle in an otherwise empty root (itself,
/etc/hosts, /etc/resolv.conf, a trust store, the settings) against the
address service and a provider on loopback over HTTPS: once for each place
a trust store can be, once with none, which must print the line saying so,
and for amd64 twice with clone3 refused (below). Files for other processors
run under qemu on the core of the board or PC they are for. Before those,
the file itself: static, and position-independent where the architecture's
start files allow."""
import os
import subprocess

import pytest

from harness import facts, static
from harness.loopback import ANSWER, Loopback

PROVIDER = "dyn.static.example"
# Where a trust store can be, as the program looks for it.
LAYOUTS = ["/etc/ssl/certs/", "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
           "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/cacert.pem", "/etc/ssl/cert.pem", "none"]
NONE = ("No answer from the address service at https://%s:443: found no trusted root certificates to check its "
        "certificate with (looked for %s)." % (facts.ECHO_HOST, ", ".join(l.rstrip("/") for l in LAYOUTS[:-1])))

pytestmark = [pytest.mark.empty_root, pytest.mark.static, pytest.mark.notes("empty-root check", by="arch"),
              pytest.mark.timeout(120)]


def loopback(work, namespace, pki):
    return Loopback(namespace(), pki(echo=facts.ECHO_HOST, provider=PROVIDER), PROVIDER, "static", work)


@pytest.mark.parametrize("arch", facts.arch_names())
def test_elf(arch, tested):
    file = static.executable(arch)
    headers = subprocess.run(["readelf", "-lh", file], check=True, stdout=subprocess.PIPE, text=True).stdout
    assert "INTERP" not in headers, "%s is dynamically linked" % file
    kind = [line.split()[1] for line in headers.splitlines() if line.strip().startswith("Type:")]
    # A static position-independent executable, placed anew at each start,
    # where the architectures' table says its start file is there.
    wanted = "DYN" if facts.arch_pie(arch) else "EXEC"
    assert kind == [wanted], "%s is of ELF type %s, not %s" % (file, kind, wanted)
    print("check-empty-root: %s, ELF type %s" % (arch, kind[0]))
    tested(file)


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("arch", facts.arch_names())
def test_trust_store(arch, layout, work, namespace, pki, tested):
    file = static.executable(arch)
    services = loopback(work, namespace, pki)
    root = static.Root(os.path.join(work, "root"), arch, file, services.prefs)
    root.write("/etc/hosts", services.hosts)
    if layout.endswith("/"):
        root.ca_into(services.pki, layout)
    elif layout != "none":
        root.write(layout, open(services.pki.ca).read())
    services.judge("check-empty-root: %s, trust store %s" % (static.described(arch), layout),
                   services.first_cycle(root.command()), NONE if layout == "none" else ANSWER)
    tested(file)


# Where a container engine refuses clone3 with EPERM (Docker before 20.10.10;
# scripts/static/no-clone3.c), glibc cannot start a thread: the same line must
# come, as the program may start none. Not under qemu, which starts its own.
# The second has the provider's name with an IPv6 address alone: the update,
# held to the IPv4 the address came over, finds none, and the look-up of the
# other family must run for the line to blame the family.
@pytest.mark.parametrize("arch", facts.arch_native())
@pytest.mark.parametrize("provider_ipv6_alone", [False, True],
                         ids=["trust store /etc/ssl/certs/", "a provider with IPv6 alone"])
def test_clone3_refused(arch, provider_ipv6_alone, work, namespace, pki, tested):
    file = static.executable(arch)
    services = loopback(work, namespace, pki)
    root = static.Root(os.path.join(work, "root"), arch, file, services.prefs)
    root.ca_into(services.pki, "/etc/ssl/certs/")
    root.write("/etc/hosts", "127.0.0.1 localhost %s\n::1 %s\n" % (facts.ECHO_HOST, PROVIDER) if provider_ipv6_alone
               else services.hosts)
    no_clone3 = os.path.join(work, "no-clone3")
    source = os.path.join(facts.TOP, "scripts", "static", "no-clone3.c")
    subprocess.run(["cc", "-O2", "-o", no_clone3, source], check=True)
    expected = ("No answer from the update service at https://%s:443: the host has no IPv4 address, and the "
                "address service was reached over IPv4." % PROVIDER) if provider_ipv6_alone else ANSWER
    services.judge("check-empty-root: %s, %s, clone3 refused with EPERM" % (
        arch, "a provider with IPv6 alone" if provider_ipv6_alone else "trust store /etc/ssl/certs/"),
        services.first_cycle(root.command(no_clone3)), expected)
    tested(file)

