"""The container engines of the image check, each in the check's namespace
(harness/namespace.py) and sharing nothing with the machine's or another
run's: podman with a storage of its own, Debian's Docker 20.10 (docker.io,
the Docker many NAS boxes still ship) as daemons of their own, Debian's
docker-registry under the project's registry name, and a user of the
check's own for rootless podman. Also qemu for the other architectures'
images, through binfmt_misc, and the next release's image, which the
guide's update steps pull."""
import fcntl
import os
import pwd
import re
import shutil
import signal
import subprocess
import tempfile

from . import facts
from .wait import NeverCame, wait_for

# podman's and buildah's settings, the image build's too.
CONTAINERS_CONF = os.path.join(facts.TOP, "scripts", "image", "containers.conf")
# What the guide's blocks find on PATH as docker (and podman).
STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "engine-stand-in.sh")
TOOLS = ("podman", "buildah", "skopeo", "runc", "conmon", "docker", "dockerd", "containerd", "docker-compose",
         "docker-registry", "update-binfmts", "useradd", "usermod", "userdel", "runuser", "newuidmap")


def missing_tools():
    """The tools of scripts/common/install-deps.sh image docker that are not
    here."""
    return [tool for tool in TOOLS if not shutil.which(tool)]


def storage_conf(directory):
    """A storage of its own in DIRECTORY for podman and buildah, as the
    image build has one (scripts/image/storage.conf): its storage.conf, to
    be named by CONTAINERS_STORAGE_CONF."""
    with open(os.path.join(facts.TOP, "scripts", "image", "storage.conf")) as f:
        text = f.read().replace("STORE", directory)
    path = os.path.join(directory, "storage.conf")
    with open(path, "w") as f:
        f.write(text)
    return path


def unmount_under(ns, directory):
    """Unmounts whatever a daemon left mounted under DIRECTORY in NS, the
    deepest first, so that the directory can go."""
    with open("/proc/%d/mounts" % ns.pid) as f:
        points = [line.split()[1] for line in f if line.split()[1].startswith(directory + "/")]
    for point in sorted(points, reverse=True):
        ns.run(["umount", "-l", point], stderr=subprocess.DEVNULL)


class Engine:
    """An engine's client in the namespace NS, as PROGRAM with ENV."""

    name = None

    def __init__(self, ns, program, env):
        self.ns, self.program, self.env = ns, program, env

    def __call__(self, *args, check=True):
        """Its output; fails, naming the command and what it said, when
        CHECK and it failed."""
        ran = self.ns.run([self.program] + list(args), env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
        if check and ran.returncode != 0:
            raise AssertionError("%s %s: status %d: %s" % (self.name, " ".join(args), ran.returncode,
                                                           ran.stderr.strip()))
        return ran.stdout.strip()

    def logs(self, container):
        """What the container printed, both streams."""
        return self.ns.run([self.program, "logs", container], env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True).stdout

    def inspect(self, container, format):
        return self("inspect", "--format", format, container)

    def failed(self, *args):
        """ARGS run; a line naming them and what they said if they failed."""
        ran = self.ns.run([self.program] + list(args), env=self.env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
        return ["%s %s: status %d: %s" % (self.name, " ".join(args), ran.returncode, ran.stdout.strip())] \
            if ran.returncode != 0 else []


class Podman(Engine):
    """Root's podman, its storage in a directory of its own under /tmp,
    removed with every container and image of it by close()."""

    name = "podman"

    def __init__(self, ns):
        self.store = tempfile.mkdtemp(prefix="tolvane-podman.", dir="/tmp")
        super().__init__(ns, "podman", dict(ns.env, CONTAINERS_CONF=CONTAINERS_CONF,
                                            CONTAINERS_STORAGE_CONF=storage_conf(self.store)))

    def user(self, container):
        return self("top", container, "huser", "user").splitlines()[-1]

    def capabilities(self, container):
        return self.inspect(container, "{{.EffectiveCaps}}")

    def close(self):
        """What could not be undone, one line each."""
        wrong = self.failed("rm", "-a", "-f", "-t", "0")
        unmount_under(self.ns, self.store)
        shutil.rmtree(self.store, ignore_errors=True)
        if os.path.exists(self.store):
            wrong.append("podman's storage %s is still there" % self.store)
        return wrong


class Docker(Engine):
    """Debian's dockerd and containerd in the namespace, on sockets and in
    directories under DIRECTORY, with no iptables, no bridge and the vfs
    storage driver, so that nothing of the machine's is touched; close()
    removes every container, ends both daemons and removes DIRECTORY."""

    name = "docker"
    # What the daemons keep under /run whatever they are told (containerd's
    # shims' sockets, dockerd's plugins): a tmpfs of the namespace's own on
    # each, so that another run's daemons, or the machine's, never meet
    # these. The empty folders they are mounted on stay, as the machine's
    # own docker.io makes them.
    RUNS = ("/run/docker", "/run/containerd")

    def __init__(self, ns, directory):
        self.directory = directory
        for run in self.RUNS:
            os.makedirs(run, exist_ok=True)
            ns.run(["mount", "-t", "tmpfs", "-o", "mode=0711", "tmpfs", run], check=True)
        os.makedirs(directory)
        socket = os.path.join(directory, "docker.sock")
        super().__init__(ns, "/usr/bin/docker", dict(ns.env, DOCKER_HOST="unix://" + socket))
        toml = os.path.join(directory, "containerd.toml")
        with open(toml, "w") as f:
            f.write('version = 2\nroot = "%(d)s/containerd"\nstate = "%(d)s/containerd-state"\n'
                    '[grpc]\n  address = "%(d)s/containerd.sock"\n[ttrpc]\n  address = "%(d)s/containerd.sock.ttrpc"\n'
                    '[debug]\n  address = "%(d)s/containerd-debug.sock"\n' % {"d": directory})
        with open(os.path.join(directory, "daemon.json"), "w") as f:
            f.write("{}\n")
        self.daemons = []
        self.containerd = self.start("containerd", ["containerd", "--config", toml])
        wait_for("containerd's socket", lambda: os.path.exists(os.path.join(directory, "containerd.sock")), 10)
        self.dockerd = self.start("dockerd", [
            "dockerd", "--containerd", os.path.join(directory, "containerd.sock"),
            "--data-root", os.path.join(directory, "data"), "--exec-root", os.path.join(directory, "exec"),
            "--pidfile", os.path.join(directory, "dockerd.pid"), "-H", "unix://" + socket,
            "--config-file", os.path.join(directory, "daemon.json"), "--iptables=false", "--ip6tables=false",
            "--bridge=none", "--storage-driver=vfs"])
        try:
            wait_for("dockerd", lambda: self.ns.run([self.program, "info"], env=self.env, stdout=subprocess.DEVNULL,
                                                    stderr=subprocess.DEVNULL).returncode == 0, 30)
        except NeverCame as e:
            with open(os.path.join(directory, "dockerd.log")) as f:
                raise AssertionError("%s:\n%s" % (e, "".join(f.readlines()[-20:]))) from None
        self.version = self("version", "--format", "{{.Server.Version}}")

    def start(self, name, command):
        with open(os.path.join(self.directory, name + ".log"), "w") as log:
            process = self.ns.popen(command, stdout=log, stderr=subprocess.STDOUT)
        self.daemons.append(process)
        return process

    def user(self, container):
        return self("top", container, "-o", "pid,uid").splitlines()[-1].split()[1]

    def capabilities(self, container):
        # Docker shows the capabilities dropped, not those left.
        dropped = self.inspect(container, "{{.HostConfig.CapDrop}}")
        return "[]" if dropped == "[ALL]" else dropped

    def close(self):
        """What could not be undone, one line each."""
        wrong = []
        containers = self("ps", "-aq", check=False).split()
        if containers:
            wrong += self.failed("rm", "-f", *containers)
        for process, name in reversed(list(zip(self.daemons, ("containerd", "dockerd")))):
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                wrong.append("%s did not end within 20 s of SIGTERM" % name)
        unmount_under(self.ns, self.directory)
        shutil.rmtree(self.directory, ignore_errors=True)
        if os.path.exists(self.directory):
            wrong.append("Docker's directory %s is still there" % self.directory)
        return wrong


class Registry:
    """Debian's docker-registry in the namespace on ADDRESS:443, with the
    certificate PREFIX (.pem and .key), its files in DIRECTORY."""

    def __init__(self, ns, directory, address, prefix):
        os.makedirs(os.path.join(directory, "store"))
        config = os.path.join(directory, "config.yml")
        with open(config, "w") as f:
            f.write("version: 0.1\nlog:\n  level: warn\n  accesslog:\n    disabled: true\nstorage:\n  filesystem:\n"
                    "    rootdirectory: %s/store\nhttp:\n  addr: %s:443\n  tls:\n    certificate: %s.pem\n"
                    "    key: %s.key\n" % (directory, address, prefix, prefix))
        log = os.path.join(directory, "log")
        with open(log, "w") as f:
            ns.popen(["docker-registry", "serve", config], stdout=f, stderr=subprocess.STDOUT)
        ns.wait_listening(address, 443, "docker-registry", log)


def binfmt():
    """The other architectures' images run under qemu through binfmt_misc,
    the interpreter opened at registration (F) so that no image holds it:
    Debian's entries, and one for i386, which Debian leaves to the kernel
    (this one has none). They are the machine's and stay until it restarts,
    as Debian's own stay enabled: only i386 programs are started otherwise,
    through its qemu. Two runs side by side register them one at a
    time, under /run/tolvane-binfmt.lock."""
    where = "/proc/sys/fs/binfmt_misc"
    with open("/run/tolvane-binfmt.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(where, "register")):
            subprocess.run(["mount", "-t", "binfmt_misc", "binfmt_misc", where], check=True)
        i386 = facts.arch_qemu("i386")[0].removesuffix("-static")
        if not os.path.exists(os.path.join(where, i386)):
            with open(os.path.join(where, "register"), "w") as f:
                f.write(r":%s:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00"
                        r":\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
                        ":/usr/bin/%s-static:F" % (i386, i386))
        for qemu in sorted({facts.arch_qemu(arch)[0].removesuffix("-static")
                            for arch in facts.arch_names() if facts.arch_qemu(arch)}):
            if not os.path.exists(os.path.join(where, qemu)):
                subprocess.run(["update-binfmts", "--enable", qemu], check=True)
            with open(os.path.join(where, qemu)) as f:
                entry = f.read()
            assert entry.startswith("enabled\n") and re.search(r"^flags: \w*F", entry, re.M), \
                "binfmt_misc's %s is not enabled with its interpreter opened (F):\n%s" % (qemu, entry)


def next_release(out, version, platforms):
    """The image of each platform of PLATFORMS (platform: its Docker
    archive) with one change, the label of VERSION, in an index that the OCI
    archive OUT names tolvane:VERSION, as make image names a release's.
    Buildah works in a store of its own, removed after, so nothing of it is
    found by the pulls of the check."""
    store = tempfile.mkdtemp(prefix="tolvane-next.", dir="/tmp")

    def buildah(*args):
        return subprocess.run(["buildah", "--root", store + "/root", "--runroot", store + "/run", "--storage-driver",
                               "vfs"] + list(args), env=dict(os.environ, CONTAINERS_CONF=CONTAINERS_CONF), check=True,
                              stdout=subprocess.PIPE, text=True).stdout.strip()

    try:
        name = "localhost/tolvane:" + version
        buildah("manifest", "create", name)
        for platform, archive in platforms.items():
            container = buildah("from", "--quiet", "--pull=always", "--platform", platform, "docker-archive:" + archive)
            buildah("config", "--label", "org.opencontainers.image.version=" + version, container)
            image = buildah("commit", "--quiet", "--rm", container)
            buildah("manifest", "add", name, "containers-storage:" + image)
        buildah("manifest", "push", "--all", "--quiet", name, "oci-archive:%s:tolvane:%s" % (out, version))
    finally:
        shutil.rmtree(store, ignore_errors=True)


def pids_of(*ranges):
    """The processes anywhere on the machine whose user is in one of RANGES
    (FIRST, LAST)."""
    ps = subprocess.run(["ps", "-e", "-o", "pid=,uid="], check=True, stdout=subprocess.PIPE, text=True).stdout
    return [int(pid) for pid, owner in (line.split() for line in ps.splitlines())
            if any(first <= int(owner) <= last for first, last in ranges)]


class RootlessUser:
    """A user of the check's own, made in the machine's /etc (where
    useradd's locks keep two runs' users apart) with subordinate ids of its
    own, its home a directory under /tmp; the namespace NS, whose /etc was
    laid over the machine's before, gets the machine's files of users.
    as_user runs a command as it in the namespace; remove() ends its
    processes (its podman's pause process holds its namespaces) and removes
    its ids, the user and its home."""

    FILES = ("passwd", "group", "shadow", "gshadow", "subuid", "subgid")

    def __init__(self, ns):
        self.ns = ns
        self.name = "tolvane-rl%d" % os.getpid()
        self.home = tempfile.mkdtemp(prefix="tolvane-rootless.", dir="/tmp")
        self.made = False
        self.uid = self.first = None
        self.env = []
        try:
            self.make()
        except BaseException:
            # Whatever was made of the user goes: no half-made user, nor its
            # ids, is left on the machine.
            self.remove()
            raise

    def make(self):
        # Two runs side by side would both take the first free range: the
        # choice and its entry are one step.
        with open("/run/tolvane-subids.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            ends = [100000]
            for file in ("/etc/subuid", "/etc/subgid"):
                with open(file) as f:
                    ends += [int(start) + int(count) for _, start, count in (line.strip().split(":") for line in f
                                                                              if line.strip())]
            self.first = max(ends)
            self.ids = "%d-%d" % (self.first, self.first + 65535)
            subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", self.home, "--shell",
                            "/bin/bash", self.name], check=True)
            self.made = True
            self.uid = pwd.getpwnam(self.name).pw_uid
            subprocess.run(["usermod", "--add-subuids", self.ids, "--add-subgids", self.ids, self.name], check=True)
        for file in self.FILES:
            if os.path.exists("/etc/" + file):
                shutil.copyfile("/etc/" + file, self.ns.path("/etc/" + file))
        # What the container's 10001 is on the host, from the ranges just
        # given: 0 is the user itself, 1 the first subordinate id.
        self.host_10001 = self.first + 10000
        self.env = ["HOME=" + self.home, "XDG_RUNTIME_DIR=%s/run" % self.home,
                    "CONTAINERS_CONF=%s/containers.conf" % self.home, "PATH=%s/bin:/usr/bin:/bin" % self.home,
                    "STAND_IN_ENGINE=podman", "STAND_IN_TRUST=/etc/ssl/certs", "LANG=C.UTF-8"]
        os.mkdir(os.path.join(self.home, "run"), 0o700)
        os.mkdir(os.path.join(self.home, "bin"))
        for name in ("docker", "podman"):
            shutil.copy(STAND_IN, os.path.join(self.home, "bin", name))
        shutil.copy(CONTAINERS_CONF, os.path.join(self.home, "containers.conf"))
        for path, _, files in os.walk(self.home):
            for name in [""] + files:
                os.chown(os.path.join(path, name), self.uid, -1)

    def pids(self):
        """The processes of the user and of its subordinate ids, which its
        containers run as."""
        if self.uid is None:
            return []
        return pids_of((self.uid, self.uid), (self.first, self.first + 65535))

    def as_user(self, *args, cwd=None):
        """ARGS as the user, in CWD (its home by default), with a login's
        environment of its own; its status, and both streams together."""
        ran = self.ns.run(["runuser", "-u", self.name, "--", "env", "-i"] + self.env + list(args), cwd=cwd or self.home,
                          env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
        return ran.returncode, ran.stdout

    def remove(self):
        """What could not be done, one line each."""
        wrong = []
        if self.made:
            if self.env:
                status, said = self.as_user("podman", "rm", "-a", "-f", "-t", "0")
                if status != 0:
                    wrong.append("the user's podman rm failed: " + said.strip())
            pause = os.path.join(self.home, "run", "libpod", "tmp", "pause.pid")
            if os.path.exists(pause):
                try:
                    os.kill(int(open(pause).read()), signal.SIGTERM)
                except (ProcessLookupError, ValueError) as e:
                    wrong.append("could not end podman's pause process: %s" % e)
            try:
                wait_for("the end of %s's processes" % self.name, lambda: not self.pids(), 2.5)
            except NeverCame:
                for pid in self.pids():
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                try:
                    wait_for("the end of %s's processes, killed" % self.name, lambda: not self.pids(), 2.5)
                except NeverCame as e:
                    wrong.append(str(e))
            for command in (["usermod", "--del-subuids", self.ids, "--del-subgids", self.ids, self.name],
                            ["userdel", self.name]):
                ran = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                if ran.returncode != 0:
                    wrong.append("%s: %s" % (" ".join(command), ran.stdout.strip()))
            self.made = False
        shutil.rmtree(self.home, ignore_errors=True)
        return wrong

    def left(self):
        """What is left of the user on the machine, one line each."""
        left = []
        try:
            pwd.getpwnam(self.name)
            left.append("the user %s" % self.name)
        except KeyError:
            pass
        for file in ("/etc/subuid", "/etc/subgid"):
            with open(file) as f:
                if any(line.startswith(self.name + ":") for line in f):
                    left.append("its lines in " + file)
        if os.path.exists(self.home):
            left.append("its home " + self.home)
        if self.pids():
            left.append("its processes, or its ids' %s" % " ".join(map(str, self.pids())))
        return left
