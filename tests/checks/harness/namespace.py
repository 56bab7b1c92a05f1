"""A private network and mount namespace with a private /etc, on this
machine or in a Debian root (scripts/roots/run.sh), and the servers and
programs that run in it.

Its /etc is the machine's (or the root's) under a throwaway layer, which
keeps what the C library and OpenSSL read there and takes a check's own
files: resolv.conf naming 127.0.0.1 alone, hosts naming localhost alone,
names from files then DNS, until the check writes others; /etc/tolvane
empty, whatever the machine's holds, so that a machine with the program's
settings installed judges the checks as one without. Nothing a check
writes there reaches the machine's /etc, and no query can leave the
machine.
"""
import os
import signal
import subprocess
import sys

from . import facts
from .wait import wait_for

SERVERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "servers.py")

# Run by the namespace's first process: the layer over /etc (on a tmpfs
# at $1, which goes with the namespace), /etc/tolvane emptied in it (the
# layer hides the machine's files, it removes none), then its pid; then it
# holds the namespace until it is stopped.
HOLDER = """
mount -t tmpfs tmpfs "$1"
mkdir "$1/upper" "$1/work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/upper,workdir=$1/work" /etc
rm -rf /etc/tolvane
mkdir /etc/tolvane
echo $$
exec sleep infinity
"""

# The longest time-out the C library takes, so that a lookup left
# unanswered outlasts any limit of the program's own by far.
RESOLV_CONF = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"
HOSTS = "127.0.0.1 localhost\n::1 localhost\n"
NSSWITCH = "hosts: files dns\n"

# A Debian root's commands get its own paths and nothing of this machine's
# environment, as scripts/roots/run.sh gives them.
ROOT_ENV = {"HOME": "/root", "LANG": "C.UTF-8", "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}


class Namespace:
    """The namespace; ROOT is a root of scripts/roots/make.sh (12, 13, ...)
    or None for this machine's own files."""

    def __init__(self, work, root=None):
        self.work = work
        self.root = root = str(root) if root is not None else None
        self.processes = []
        layer = os.path.join(work, "etc-layer")
        os.makedirs(layer)
        prefix = ["sh", os.path.join(facts.TOP, "scripts", "roots", "run.sh"), root] if root else []
        self.err = os.path.join(work, "namespace.err")
        # A session of its own, so that a namespace half made (a root's
        # run.sh still starting it, say) is stopped whole when its making
        # fails or the check's time runs out.
        with open(self.err, "w") as err:
            self.holder = subprocess.Popen(prefix + ["unshare", "--net", "--mount", "--fork", "sh", "-euc", HOLDER,
                                                     "holder", layer], stdout=subprocess.PIPE, stderr=err, text=True,
                                           start_new_session=True)
        self.pid = None
        try:
            line = self.holder.stdout.readline().strip()
            if not line.isdigit():
                raise AssertionError("namespace%s: could not be made: %s" % (
                    " in the Debian %s root" % root if root else "", open(self.err).read().strip()))
            self.pid = int(line)
            self.env = dict(ROOT_ENV, CI=os.environ.get("CI", ""), TOLVANE_RUN=os.environ.get("TOLVANE_RUN", "")) \
                if root else dict(os.environ, TOLVANE_TEST_NAMESPACE="1")
            self.ip("link", "set", "lo", "up")
            for name, text in (("resolv.conf", RESOLV_CONF), ("hosts", HOSTS), ("nsswitch.conf", NSSWITCH)):
                self.write("/etc/" + name, text)
        except BaseException:
            self.close()
            raise

    def path(self, path):
        """PATH as the namespace's programs see it, from outside."""
        return "/proc/%d/root%s" % (self.pid, path)

    def write(self, path, text, mode=None):
        """Writes the file PATH in the namespace, replacing what is there
        (removed first, so that a link in the machine's /etc, as
        resolv.conf is under systemd-resolved, takes no write out of it)."""
        outside = self.path(path)
        if os.path.lexists(outside):
            os.unlink(outside)
        os.makedirs(os.path.dirname(outside), exist_ok=True)
        with open(outside, "w") as f:
            f.write(text)
        if mode is not None:
            os.chmod(outside, mode)

    def remove(self, path):
        if os.path.lexists(self.path(path)):
            os.unlink(self.path(path))

    def read(self, path):
        with open(self.path(path)) as f:
            return f.read()

    def trust(self, ca_pem):
        """Adds the CA in the file CA_PEM to the namespace's trust store, as
        update-ca-certificates adds one: a file, its hash link, and its
        lines in the bundle."""
        with open(ca_pem) as f:
            pem = f.read()
        self.write("/etc/ssl/certs/tolvane-loopback-ca.pem", pem)
        digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca_pem], check=True,
                                stdout=subprocess.PIPE, text=True).stdout.strip()
        os.symlink("tolvane-loopback-ca.pem", self.path("/etc/ssl/certs/%s.0" % digest))
        with open(self.path("/etc/ssl/certs/ca-certificates.crt"), "a") as f:
            f.write(pem)

    def ip(self, *args):
        """This machine's ip, in the namespace's network."""
        subprocess.run(["nsenter", "-t", str(self.pid), "-n", "ip"] + list(args), check=True)

    def command(self, args, network_only=False, cwd=None):
        """ARGS run in the namespace: its network and files, or, with
        NETWORK_ONLY, its network and this machine's files; in CWD, the
        namespace's path, where given."""
        if cwd:
            args = ["sh", "-c", 'cd "$0" && exec "$@"', cwd] + list(args)
        entered = ["-n"] if network_only else ["-n", "-m", "-r", "-w"]
        return ["nsenter", "-t", str(self.pid)] + entered + ["--"] + list(args)

    def run(self, args, cwd=None, **kw):
        kw.setdefault("env", self.env)
        return subprocess.run(self.command(args, cwd=cwd), **kw)

    def popen(self, args, network_only=False, **kw):
        """Starts ARGS in the namespace; it is stopped with the namespace."""
        kw.setdefault("env", self.env if not network_only else os.environ)
        # A session of its own, stopped whole: a shell's pipeline with it.
        kw.setdefault("start_new_session", True)
        process = subprocess.Popen(self.command(args, network_only), **kw)
        self.processes.append(process)
        return process

    def wait_listening(self, address, port, what, log=None, seconds=5):
        """Waits until something accepts connections on ADDRESS:PORT in the
        namespace's network; fails naming WHAT (and showing LOG) if nothing
        came, so that no check goes on against a server that never started."""
        probe = "import socket, sys; socket.create_connection((sys.argv[1], int(sys.argv[2])), 1)"

        def answers():
            return subprocess.run(self.command([sys.executable, "-c", probe, address, str(port)], network_only=True),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        try:
            wait_for("%s on %s:%d" % (what, address, port), answers, seconds)
        except AssertionError as e:
            raise AssertionError("%s%s" % (e, "\n" + open(log).read() if log else "")) from None

    def servers(self, *services, name="servers"):
        """Starts servers.py with SERVICES (its words) in the namespace's
        network, their requests logged to WORK/NAME.log."""
        return Servers(self, name, services)

    def close(self):
        for process in self.processes:
            stop(process)
        if self.pid is not None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                self.holder.wait(timeout=10)
                return
            except subprocess.TimeoutExpired:
                pass
        stop(self.holder)


def stop(process):
    """Stops PROCESS and its session (Namespace.popen's)."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    process.wait()


class Servers:
    """The servers of one servers.py process, their requests in self.log."""

    def __init__(self, ns, name, services):
        self.log = os.path.join(ns.work, name + ".log")
        self.err = os.path.join(ns.work, name + ".err")
        open(self.log, "w").close()
        with open(self.err, "w") as err:
            self.process = ns.popen([sys.executable, SERVERS, self.log] + list(services), network_only=True,
                                    stdout=subprocess.PIPE, stderr=err, text=True)
        self.ports = {}
        for line in self.process.stdout:
            if line == "ready\n":
                break
            name, address, port = line.split()
            self.ports[name] = int(port)
        else:
            self.process.wait()
            raise AssertionError("servers: did not start: %s" % open(self.err).read().strip())

    def lines(self):
        with open(self.log) as f:
            return f.read().splitlines()

    def clear(self):
        open(self.log, "w").close()

    def wait_for(self, line, seconds, what=None):
        """Waits until the servers have logged LINE."""
        return wait_for(what or "the line %r in the servers' log" % line, lambda: line in self.lines(), seconds)

    def check(self):
        """Fails when the servers had ended before the check did: lines
        judged against them may have come from elsewhere."""
        if self.process.poll() is not None:
            raise AssertionError("servers: had ended before the check did: %s" % open(self.err).read().strip())


def https(name, address, cert, answer=None, directory=None, port=443):
    """A servers.py word: HTTPS on ADDRESS with the certificate CERT
    (Pki.cert), answering ANSWER or serving DIRECTORY."""
    what = "answer=%s" % answer if answer is not None else "directory=%s" % directory
    return "https,name=%s,address=%s,port=%d,cert=%s,%s" % (name, address, port, cert, what)


def silent(name, address, port=443):
    """A servers.py word: TCP that accepts and never answers."""
    return "silent,name=%s,address=%s,port=%d" % (name, address, port)


def dns(name, address="127.0.0.1", records=None, quiet=False):
    """A servers.py word: DNS on ADDRESS:53 answering RECORDS (host:
    answer), QUIET for every other name."""
    words = ["dns", "name=" + name, "address=" + address] + (["silent"] if quiet else [])
    words += ["record=%s=%s" % (host, answer) for host, answer in (records or {}).items()]
    return ",".join(words)
