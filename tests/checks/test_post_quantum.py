"""The key exchange a build offers, tried against two OpenSSL generations
standing in for the address service: Debian 13's openssl s_server
(OpenSSL 3.5, from its root) accepting X25519MLKEM768 alone, then Debian
12's (3.0, no ML-KEM) accepting X25519 alone and P-256 alone (after a
HelloRetryRequest). With one group allowed, a cycle printing the provider's
answer completed its handshake in that group. Each static file (other
processors under qemu on their board's core), and the amd64 packages with
their release's libcurl and OpenSSL: Debian 13's must do as the static
files do; Debian 12's must fail against X25519MLKEM768 alone, which shows
the check can fail."""
import os
import subprocess

import pytest

from harness import builds, facts
from harness.loopback import ANSWER, Loopback

PROVIDER = "dyn.pq.example"
SERVER = "127.0.0.3"
HANDSHAKE_FAILED = "No answer from the address service at https://%s:443: the TLS handshake failed." % facts.ECHO_HOST
# Each server: the release whose OpenSSL runs it, its groups.
SERVERS = {
    "Debian 13's OpenSSL 3.5, X25519MLKEM768 alone": ("13", "X25519MLKEM768"),
    "Debian 12's OpenSSL 3.0, X25519 alone": ("12", "X25519"),
    "Debian 12's OpenSSL 3.0, P-256 alone": ("12", "P-256"),
}

pytestmark = [pytest.mark.post_quantum, pytest.mark.notes("post-quantum check", by="build"), pytest.mark.timeout(120)]


@pytest.mark.parametrize("server", SERVERS)
@pytest.mark.parametrize("build", [pytest.param(name, marks=pytest.mark.static if name.startswith("static-")
                                                else pytest.mark.packages) for name in builds.names(["packages"])])
def test_post_quantum(build, server, work, namespace, pki, debian_root, tested):
    release, groups = SERVERS[server]
    root13 = debian_root(13)
    assert os.access(os.path.join(root13, "usr", "bin", "openssl"), os.X_OK), "the Debian 13 root has no openssl"
    if build == "packages":
        runs = [builds.Build("deb13", work, debian_root), builds.Build("deb12", work, debian_root)]
    else:
        runs = [builds.Build(build, work, debian_root)]
    ns = namespace()
    # The address service's name goes to the s_server under test.
    services = Loopback(ns, pki(echo=facts.ECHO_HOST, provider=PROVIDER), PROVIDER, "pq", work, echo_address=SERVER)
    options = ["s_server", "-quiet", "-www", "-accept", SERVER + ":443", "-groups", groups]
    log = os.path.join(work, "server.log")
    with open(log, "w") as out:
        if release == "13":
            # Debian 13's server reads the certificates where its root can
            # see them; the mount is this namespace's alone.
            ns.run(["mount", "--bind", services.pki.directory, root13 + "/mnt"], check=True)
            ns.popen(["chroot", root13, "openssl"] + options + ["-cert", "/mnt/echo.pem", "-key", "/mnt/echo.key"],
                     stdout=out, stderr=subprocess.STDOUT)
        else:
            echo = services.pki.cert("echo")
            ns.popen(["openssl"] + options + ["-cert", echo + ".pem", "-key", echo + ".key"],
                     stdout=out, stderr=subprocess.STDOUT)
    ns.wait_listening(SERVER, 443, "the Debian %s server" % release, log)
    for built in runs:
        expected, what = ANSWER, "check-pq: %s with %s" % (built.what, server)
        if built.what == "the Debian 12 package" and groups == "X25519MLKEM768":
            expected, what = HANDSHAKE_FAILED, what + ", which OpenSSL 3.0 must fail with \"the TLS handshake failed\""
        services.judge(what, services.first_cycle(built.command, env=built.env), expected)
    tested(runs[0].file)
