"""The container image archives that make image wrote, in stages that build
on each other, in this order:
- the OCI archive holds the table's platforms and each Docker archive its
  own, each configured as that platform, its executable its architecture's
  static file, byte for byte (scripts/image/contents.py); a second build,
  elsewhere, gives the same digests and Docker archives;
- scripts/release/push-image.sh pushes the OCI archive to Debian's
  docker-registry, on loopback under the name of packaging/release-address
  with a certificate of a CA of its own, which only the engines' certs.d
  folders trust: the registry then has the four tags, each naming the
  archive's own index, its six platforms;
- each platform's image runs under podman (from both archives, and amd64,
  arm64 and arm/v7 pulled by the guide's reference; under qemu but
  amd64's, on the core of its board), and amd64, arm64 and arm/v7 under
  Debian's Docker 20.10 (pulled, in daemons of the check's own), against
  an address service and a provider on loopback, the test CA's store
  mounted over the image's: read-only root, every capability dropped, no
  new privileges, as its own user; it must print the provider's answer.
  The amd64 image under podman with ipVersion 6 and both, on a dual-stack
  loopback, must update over IPv6 alone and over each family; under Docker
  with clone3 refused with EPERM, as Docker before 20.10.10 refuses it, the
  same. `podman stop` and `docker stop` end it within 2 s with status 0,
  in the pause and while the address service holds the connection
  unanswered;
- the guide's container recipes, as written, under that Docker with
  Debian's docker-compose standing for `docker compose`: the settings
  folder, the archive's `docker load` for a machine without a network,
  `docker pull` and `docker run`, the compose file and `docker compose up`,
  each followed by its update once the next release is pushed (this index
  again, each image labelled the next version), the NAS pages' compose
  files with a NAS's settings (refused while the folder is closed to
  others), and the uninstall; no block opens an editor, and only the first
  names the folder;
- the guide's rootless podman blocks, as a user the check makes (with
  subordinate ids of its own, removed after): the settings' group is the
  one /etc/subgid maps 10001 to, a file of the host's group 10001 is
  refused, and the pulled image answers as that id; then the uninstall,
  and nothing of the user is left, nor of the certs.d folders on the
  machine.
Nothing leaves the machine: the registry is the check's own.

    pytest-3 tests/checks -m image
"""
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

from harness import containers, facts
from harness.loopback import FIRST_LINES, IPV6_SETTINGS, UPDATE, Loopback
from harness.namespace import Namespace, silent, stop
from harness.pki import Pki
from harness.wait import NeverCame, wait_for

pytestmark = [pytest.mark.image, pytest.mark.notes("image check"), pytest.mark.timeout(300)]

VERSION = facts.version()
NEXT = facts.version("next")
ARCHIVE = facts.shipped("oci")
PROVIDER = "dyn.image.example"
# The registry users pull from, and the tag the guide names: the major
# version, which follows every compatible release.
REGISTRY_HOST = facts.RELEASE_HOST
REPOSITORY = REGISTRY_HOST + "/tolvane"
REFERENCE = REPOSITORY + ":" + VERSION.split(".")[0]
# What the program prints when it cannot read its settings.
CLOSED = "Settings file /etc/tolvane/prefs.conf cannot be read (Permission denied), so key urlUpdate is missing."
IMAGE_SCRIPTS = os.path.join(facts.TOP, "scripts", "image")
# The architecture this machine runs without qemu, pulled without naming a
# platform; and those the registry's pulls take, as the guide's boards are.
NATIVE = facts.arch_native()[0]
PULLED = ["armhf", "arm64", NATIVE]
RUN_OPTIONS = ["--read-only", "--cap-drop", "ALL", "--security-opt", "no-new-privileges", "--network", "host",
               "-v", "/etc/ssl/certs:/etc/ssl/certs:ro"]


def platform(arch):
    return facts.arch_field(arch, 5)


def qemu_env(arch):
    """On the core of the board it is for: the qemu that binfmt_misc starts
    takes it from QEMU_CPU."""
    cpu = facts.arch_qemu_cpu(arch)
    return ["--env", "QEMU_CPU=" + cpu] if cpu else []


def index_digest(archive):
    """The digest of the index an OCI archive holds, as its index.json
    names it; read by archive.py, not the tools under test."""
    return subprocess.run([sys.executable, os.path.join(IMAGE_SCRIPTS, "archive.py"), "index-digest", archive],
                          check=True, stdout=subprocess.PIPE, text=True).stdout.strip()


def contents(version, archive, holds):
    """scripts/image/contents.py's faults, if any, of ARCHIVE."""
    ran = subprocess.run([sys.executable, os.path.join(IMAGE_SCRIPTS, "contents.py"), version, archive] + holds,
                         stderr=subprocess.PIPE, text=True)
    assert ran.returncode == 0, ran.stderr.strip() or "contents.py failed"


def image_facts(archive):
    """Each platform's digest, size and user (scripts/image/facts.py)."""
    return sorted(subprocess.run([sys.executable, os.path.join(IMAGE_SCRIPTS, "facts.py"), archive], check=True,
                                 stdout=subprocess.PIPE, text=True).stdout.splitlines())




# --- The archives ----------------------------------------------------------

@pytest.fixture(scope="module")
def holds():
    """PLATFORM=FILE for each architecture: the static file its image holds."""
    assert os.path.isfile(ARCHIVE), "no %s (make image)" % ARCHIVE
    return ["%s=%s" % (platform(arch), facts.shipped("static", arch)) for arch in facts.arch_names()]


def test_archives(holds, tested):
    for arch, hold in zip(facts.arch_names(), holds):
        contents(VERSION, facts.shipped("image", arch), [hold])
    contents(VERSION, ARCHIVE, holds)
    print("test-image: the OCI archive holds the table's platforms, and each Docker archive its own, each labelled "
          "version %s, its one executable its architecture's static file, byte for byte" % VERSION)
    tested(ARCHIVE)
    for arch in facts.arch_names():
        tested(facts.shipped("image", arch))


@pytest.fixture(scope="module")
def manifests(holds):
    """The tested index's platforms, each with its manifest's digest."""
    return {line.split()[0]: line.split()[1] for line in image_facts(ARCHIVE)}


def test_second_build(module_work, manifests):
    again = tempfile.mkdtemp(prefix="image-again.", dir=module_work)
    log = os.path.join(again, "log")
    # In a session of its own: a check stopped meanwhile ends the whole
    # build, with a SIGTERM that lets podman.sh remove its storage.
    with open(log, "w") as out:
        build = subprocess.Popen(["bash", os.path.join(IMAGE_SCRIPTS, "build.sh")], cwd=facts.TOP,
                                 env=dict(os.environ, TOLVANE_IMAGE_DIR=again), stdout=out, stderr=subprocess.STDOUT,
                                 start_new_session=True)
    try:
        status = build.wait()
    except BaseException:
        os.killpg(build.pid, signal.SIGTERM)
        try:
            build.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(build.pid, signal.SIGKILL)
            build.wait()
        raise
    with open(log) as f:
        assert status == 0, "the second build failed:\n" + f.read()
    first = image_facts(ARCHIVE) + ["%s %s docker archive" % (facts.sha256(facts.shipped("image", arch)), arch)
                                    for arch in facts.arch_names()]
    second = image_facts(os.path.join(again, os.path.basename(ARCHIVE)))
    second += ["%s %s docker archive" % (facts.sha256(os.path.join(again, facts.shipped_name("image", arch))), arch)
               for arch in facts.arch_names()]
    shutil.rmtree(again)
    assert first == second, "a second build gave other digests:\n%s" % "\n".join(
        ["- " + line for line in first if line not in second] + ["+ " + line for line in second if line not in first])
    print("test-image: a second build gives the same digests and the same Docker archives")


@pytest.fixture(scope="module")
def next_archive(module_work, holds):
    """The next release, which the guide's update steps pull: the tested
    images labelled the next version."""
    archive = os.path.join(module_work, facts.shipped_name("oci", "-", NEXT))
    containers.next_release(archive, NEXT, {platform(arch): facts.shipped("image", arch)
                                            for arch in facts.arch_names()})
    return archive


def test_next_release(next_archive, holds):
    contents(NEXT, next_archive, holds)
    assert index_digest(next_archive) != index_digest(ARCHIVE), "the next release's index is the tested one"
    print("test-image: the next release, for the update steps: the same platforms and executables, labelled " + NEXT)


# --- The namespace, its services, its engines and the registry -------------

@pytest.fixture(scope="module")
def tools(privileged):
    """The engines' tools, and qemu registered for the other architectures."""
    missing = containers.missing_tools()
    assert not missing, "missing: %s (scripts/common/install-deps.sh image docker)" % " ".join(missing)
    containers.binfmt()


@pytest.fixture(scope="module")
def lab(module_work, tools):
    """The namespace: the address service and the provider, dual-stack; the
    settings readable by the image's user only through its group, as the
    guide says; the registry's name on 127.0.0.3."""
    ns = Namespace(tempfile.mkdtemp(prefix="ns.", dir=module_work))
    try:
        pki = Pki(tempfile.mkdtemp(prefix="pki.", dir=module_work), {
            "echo": facts.ECHO_HOST, "provider": PROVIDER, "echo6": facts.ECHO6_HOST})
        services = Loopback(ns, pki, PROVIDER, "image", module_work, dual_stack=True)
        services.hosts += "127.0.0.3 %s\n" % REGISTRY_HOST
        ns.write("/etc/hosts", services.hosts)
        os.chown(ns.path("/etc/tolvane/prefs.conf"), 0, 10001)
        os.chmod(ns.path("/etc/tolvane/prefs.conf"), 0o640)
        yield services
    finally:
        ns.close()


@pytest.fixture(scope="module")
def podman(lab):
    engine = containers.Podman(lab.ns)
    yield engine
    wrong = engine.close()
    assert not wrong, "podman left behind: " + "; ".join(wrong)


def skopeo(lab, *args):
    return lab.ns.run(["skopeo"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def raw_digest(lab, reference):
    """The digest of the manifest REFERENCE names in the registry, its
    bytes as they are."""
    ran = lab.ns.run(["skopeo", "inspect", "--raw", "docker://" + reference], stdout=subprocess.PIPE)
    assert ran.returncode == 0 and ran.stdout, "skopeo could not read %s" % reference
    return "sha256:" + hashlib.sha256(ran.stdout).hexdigest(), ran.stdout


def push(lab, archive, version):
    """The release's push; its line."""
    ran = lab.ns.run(["sh", os.path.join(facts.TOP, "scripts", "release", "push-image.sh"), archive, REPOSITORY,
                      version], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert ran.returncode == 0, "push-image.sh %s failed:\n%s" % (os.path.basename(archive), ran.stdout)
    return ran.stdout.strip()


def tags(lab):
    listed = skopeo(lab, "list-tags", "docker://" + REPOSITORY)
    assert listed.returncode == 0, "skopeo list-tags: " + listed.stderr.strip()
    return json.loads(listed.stdout)["Tags"]


def registry_has(lab, following, next_archive=None):
    """The registry's tags are the tested version's, the next one's when
    NEXT_ARCHIVE is given, and those that follow releases (X.Y, X and
    latest), and no other; each names, byte for byte, the index of its
    archive: the tested one, NEXT_ARCHIVE, FOLLOWING."""
    pairs = {VERSION: ARCHIVE, VERSION.rsplit(".", 1)[0]: following, VERSION.split(".")[0]: following,
             "latest": following}
    if next_archive:
        pairs[NEXT] = next_archive
    got = sorted(tags(lab))
    assert got == sorted(pairs), "the registry has the tags '%s', not '%s'" % (" ".join(got), " ".join(sorted(pairs)))
    for tag, archive in pairs.items():
        digest = raw_digest(lab, "%s:%s" % (REPOSITORY, tag))[0]
        assert digest == index_digest(archive), "%s:%s is %s, not %s" % (REPOSITORY, tag, digest,
                                                                        index_digest(archive))


@pytest.fixture(scope="module")
def registry(lab, module_work):
    """The registry, the tested archive pushed to it; the push's line. Its
    CA is not the services' and not in the namespace's trust store: only
    the engines' certs.d folders name it, in the namespace's /etc."""
    pki = Pki(tempfile.mkdtemp(prefix="registry-pki.", dir=module_work), {"registry": REGISTRY_HOST})
    with open(pki.ca) as f:
        ca = f.read()
    for etc in ("/etc/docker", "/etc/containers"):
        lab.ns.write("%s/certs.d/%s/ca.crt" % (etc, REGISTRY_HOST), ca)
    containers.Registry(lab.ns, os.path.join(module_work, "registry"), "127.0.0.3", pki.cert("registry"))
    return push(lab, ARCHIVE, VERSION)


def test_guide_names_the_registry():
    pulled = facts.recipe("docker-pull")
    assert pulled == "docker pull " + REFERENCE, "the guide's docker-pull block is '%s', not 'docker pull %s'" % (
        pulled, REFERENCE)


def test_registry(lab, registry, module_work):
    registry_has(lab, ARCHIVE)
    index = json.loads(raw_digest(lab, REFERENCE)[1])
    assert index["mediaType"] == "application/vnd.oci.image.index.v1+json", index["mediaType"]
    held = sorted("/".join(filter(None, (m["platform"]["os"], m["platform"]["architecture"],
                                         m["platform"].get("variant")))) for m in index["manifests"])
    wanted = sorted(platform(arch) for arch in facts.arch_names())
    assert held == wanted, "%s holds '%s', not '%s'" % (REFERENCE, " ".join(held), " ".join(wanted))
    # The trust store does not know the registry's CA: the pulls rely on
    # the certs.d folders.
    no_certs = tempfile.mkdtemp(prefix="no-certs.", dir=module_work)
    trusted = skopeo(lab, "inspect", "--raw", "--cert-dir", no_certs, "docker://" + REFERENCE)
    assert trusted.returncode != 0, "the registry is trusted without the certs.d folders"
    assert "unknown authority" in trusted.stderr, \
        "without the certs.d folders skopeo failed, but not for the registry's CA:\n" + trusted.stderr.strip()
    print(registry)
    print("test-image: skopeo list-tags: %s; each tag the tested archive's index %s, byte for byte; %s holds %s" % (
        " ".join(tags(lab)), index_digest(ARCHIVE), REFERENCE, " ".join(held)))


# --- Each image under podman and Docker --------------------------------------

def start(lab, engine, image, *options, prefs=None):
    """A container of IMAGE under ENGINE, as the guide runs it, with the
    namespace's settings (or PREFS); its id. The servers' log is emptied
    first: what it then holds is this container's."""
    mount = "%s:/etc/tolvane/prefs.conf:ro" % (prefs or "/etc/tolvane/prefs.conf")
    lab.servers.clear()
    return engine("run", "-d", *RUN_OPTIONS, "-v", mount, *options, image)


def wait_lines(engine, container, lines, what):
    """What the container printed once it has printed LINES lines."""
    try:
        return wait_for(what, lambda: engine.logs(container).count("\n") >= lines and engine.logs(container), 10)
    except NeverCame as e:
        raise AssertionError("%s; it printed:\n%s" % (e, engine.logs(container) or "(nothing)")) from None


def first_cycle(lab, engine, container, what="amd64 image"):
    """The container of WHAT prints the provider's answer, as user 10001,
    with no capability, on a read-only root."""
    printed = wait_lines(engine, container, 2, "the first cycle of the %s under %s" % (what, engine.name))
    assert printed.rstrip("\n") == FIRST_LINES, "under %s the %s printed:\n%s" % (engine.name, what, printed)
    assert UPDATE in lab.servers.lines(), "under %s the provider got no update" % engine.name
    lab.servers.clear()
    user = engine.user(container)
    assert "10001" in user, "under %s the program runs as '%s', not 10001" % (engine.name, user)
    capabilities = engine.capabilities(container)
    assert capabilities == "[]", "under %s capabilities %s" % (engine.name, capabilities)
    read_only = engine.inspect(container, "{{.HostConfig.ReadonlyRootfs}}")
    assert read_only == "true", "under %s the root is not read-only" % engine.name
    print("test-image: under %s the %s, read-only, no capabilities, as user 10001, printed the provider's answer" % (
        engine.name, what))


def stops_at_once(engine, container, where):
    """ENGINE's stop, with its default grace period, ends the container
    within 2 s and with status 0."""
    started = time.monotonic()
    engine("stop", container)
    took = int((time.monotonic() - started) * 1000)
    status = engine.inspect(container, "{{.State.ExitCode}}")
    print("test-image: %s stop %s: ended after %d ms with status %s" % (engine.name, where, took, status))
    assert took < 2000 and status == "0", "it must end within 2 s with status 0"


def podman_cases():
    """Each platform's image from its Docker archive and the OCI archive,
    and three pulled by the guide's reference; amd64's last."""
    cases = []
    for arch in reversed(facts.arch_names()):
        sources = ["docker-archive", "oci-archive"] + (["registry"] if arch in PULLED else [])
        cases += [(arch, source) for source in sources]
    return cases


@pytest.mark.parametrize("arch,source", podman_cases(), ids=["%s-%s" % case for case in podman_cases()])
def test_podman(arch, source, lab, registry, manifests, podman):
    if source == "registry":
        image = podman("pull", "-q", *(["--platform", platform(arch)] if arch != NATIVE else []), REFERENCE)
        digests = podman("image", "inspect", "--format", "{{range .RepoDigests}}{{println .}}{{end}}", image).split()
        wanted = "%s@%s" % (REPOSITORY, manifests[platform(arch)])
        assert wanted in digests, "podman pulled for %s no manifest %s of the tested index" % (
            platform(arch), manifests[platform(arch)])
        what = "%s image pulled as %s from %s" % (arch, platform(arch), REFERENCE)
    else:
        archive = facts.shipped("image", arch) if source == "docker-archive" else ARCHIVE
        image = podman("pull", "-q", "--platform", platform(arch), "%s:%s" % (source, archive))
        what = "%s image from the %s" % (arch, source)
    try:
        container = start(lab, podman, image, *qemu_env(arch))
        first_cycle(lab, podman, container, what)
        stops_at_once(podman, container, "in the pause")
    finally:
        podman("rm", "-f", "-a", check=False)
        podman("rmi", "-f", image, check=False)


@pytest.mark.parametrize("setting", [s for s in IPV6_SETTINGS if s != "no ipVersion"])
def test_podman_ipv6(setting, lab, registry, podman, module_work):
    """The settings key ipVersion on the dual-stack loopback, under podman,
    the amd64 image pulled: with 6 it updates over IPv6 alone, with both
    over each family (without the key, over IPv4, as above)."""
    key, lines, requests = IPV6_SETTINGS[setting]
    prefs = os.path.join(module_work, "prefs-ipv6.conf")
    with open(prefs, "w") as f:
        f.write(lab.prefs + key + "\n")
    os.chown(prefs, 0, 10001)
    os.chmod(prefs, 0o640)
    image = podman("pull", "-q", REFERENCE)
    container = start(lab, podman, image, prefs=prefs)
    what = "test-image: under podman the amd64 image, " + setting
    try:
        printed = wait_lines(podman, container, 1 + len(lines), "the first cycle of " + what).rstrip("\n")
        lab.judge(what, printed, "\n".join(lines), requests)
        print("\n".join(["  | " + line for line in printed.split("\n")]
                        + ["  > " + line for line in lab.servers.lines()]))
        stops_at_once(podman, container, "in the pause")
    finally:
        podman("rm", "-f", "-a", check=False)


@pytest.fixture(scope="module")
def docker(lab, module_work):
    engine = containers.Docker(lab.ns, os.path.join(module_work, "docker"))
    yield engine
    wrong = engine.close()
    assert not wrong, "Docker left behind: " + "; ".join(wrong)


@pytest.mark.parametrize("arch", PULLED)
def test_docker(arch, lab, registry, docker):
    options = ["--platform", platform(arch)] if arch != NATIVE else []
    pulled = docker("pull", *options, REFERENCE)
    assert "Digest: " + index_digest(ARCHIVE) in pulled.splitlines(), "docker pull of %s got:\n%s" % (
        REFERENCE, pulled)
    got = docker("image", "inspect", "--format", "{{.Os}}/{{.Architecture}}{{if .Variant}}/{{.Variant}}{{end}}",
                 REFERENCE)
    assert got == platform(arch), "Docker pulled %s for %s" % (got, platform(arch))
    container = start(lab, docker, REFERENCE, *options, *qemu_env(arch))
    first_cycle(lab, docker, container, "%s image pulled as %s from %s by Docker %s" % (
        arch, platform(arch), REFERENCE, docker.version))
    stops_at_once(docker, container, "in the pause")


def test_docker_clone3_refused(lab, registry, docker, module_work):
    """As Docker before 20.10.10 (Synology DSM 7.1 ships 20.10.3) runs it:
    clone3 refused with EPERM, not ENOSYS, so glibc's pthread_create fails
    rather than fall back to clone. The program starts no thread, so its
    cycle is the same."""
    profile = os.path.join(module_work, "no-clone3.json")
    with open(profile, "w") as f:
        json.dump({"defaultAction": "SCMP_ACT_ALLOW",
                   "syscalls": [{"names": ["clone3"], "action": "SCMP_ACT_ERRNO", "errnoRet": 1}]}, f)
    container = start(lab, docker, REFERENCE, "--security-opt", "seccomp=" + profile)
    first_cycle(lab, docker, container)
    print("test-image: the same with clone3 refused with EPERM by a seccomp profile, as Docker before 20.10.10 "
          "refuses it")
    stops_at_once(docker, container, "in the pause, clone3 refused")


@pytest.fixture
def unanswered(lab):
    """The address service's name on a server that accepts the connection
    and never answers ("web accepted" in its log), for one case."""
    held = lab.ns.servers(silent("web", "127.0.0.4"), name="silent")
    line = "127.0.0.1 %s\n" % facts.ECHO_HOST
    assert line in lab.hosts, "the hosts file has no line '%s'" % line.strip()
    lab.ns.write("/etc/hosts", lab.hosts.replace(line, "127.0.0.4 %s\n" % facts.ECHO_HOST))
    yield held
    lab.ns.write("/etc/hosts", lab.hosts)
    stop(held.process)


@pytest.mark.parametrize("engine_name", ["podman", "docker"])
def test_stop_unanswered(engine_name, request, lab, registry, unanswered):
    engine = request.getfixturevalue(engine_name)
    unanswered.clear()
    image = engine("pull", "-q", REFERENCE) if engine_name == "podman" else REFERENCE
    container = start(lab, engine, image)
    try:
        unanswered.wait_for("web accepted", 10, "the connection of the image under %s to the address service" %
                            engine.name)
        stops_at_once(engine, container, "in an unanswered request")
    finally:
        engine("rm", "-f", container, check=False)


# --- The user's guide's container recipes, as written ----------------------

RECIPE_BLOCKS = ["container-settings", "docker-run", "compose-file", "docker-update", "compose-update",
                 "container-uninstall", "podman-rootless-settings", "podman-rootless-run"]
FOLDER = "/srv/tolvane"
EDITOR = re.compile(r"(^|[;&|(] *)(editor|nano|vi|vim|sensible-editor)( |$)", re.M)


@pytest.mark.parametrize("name", RECIPE_BLOCKS)
def test_guide_block(name):
    """The blocks as a user pastes them: none opens an editor (which not
    every system has, and which would hold the commands after it), and none
    but the first names the folder, so another folder is written in one
    place."""
    block = facts.recipe(name)
    assert not EDITOR.search(block), "the guide's block %s opens an editor:\n%s" % (name, block)
    assert name == "container-settings" or FOLDER not in block, \
        "the guide's block %s names %s; it runs in the folder and calls it $PWD or ." % (name, FOLDER)


class Recipes:
    """The guide's blocks run as written in the namespace, with the
    stand-ins of harness/engine-stand-in.sh on PATH: filling in the settings
    writes the loopback services' into the file, its owner, group and mode
    kept (as nano and vi keep them); /srv is the check's own, and download
    holds what a user downloads."""

    def __init__(self, lab, docker, work):
        self.lab, self.docker, self.work = lab, docker, work
        self.download = os.path.join(work, "download")
        srv = os.path.join(work, "srv")
        bin = os.path.join(work, "bin")
        for directory in (self.download, srv, bin):
            os.makedirs(directory)
        os.symlink(containers.STAND_IN, os.path.join(bin, "docker"))
        lab.ns.run(["mount", "--bind", srv, "/srv"], check=True)
        for file in (facts.shipped("image", "amd64"), os.path.join(facts.TOP, "packaging", "prefs.conf.example")):
            shutil.copy(file, self.download)
        compose = os.path.join(work, "compose-override.yml")
        with open(compose, "w") as f:
            f.write("services:\n  tolvane:\n    network_mode: host\n    volumes:\n"
                    "      - /etc/ssl/certs:/etc/ssl/certs:ro\n")
        self.env = dict(docker.env, PATH=bin + ":" + docker.env["PATH"], STAND_IN_ENGINE="docker",
                        STAND_IN_TRUST="/etc/ssl/certs", STAND_IN_COMPOSE=compose)
        self.running = None

    def run(self, name, directory=FOLDER):
        """The block NAME in DIRECTORY; what it printed."""
        out = os.path.join(self.work, "recipe-" + name)
        ran = self.lab.ns.run(["bash", facts.RECIPE, name, "run",
                               directory, out], env=self.env, stderr=subprocess.PIPE, text=True)
        assert ran.returncode == 0, ran.stderr
        with open(out + ".out") as f:
            return f.read().rstrip("\n")

    def shell(self, command, directory=FOLDER):
        """COMMAND in DIRECTORY, as the user types it; what it printed."""
        ran = self.lab.ns.run(["bash", "-ec", command], cwd=directory, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        assert ran.returncode == 0, "%s failed:\n%s" % (command, ran.stdout)
        return ran.stdout

    def fresh(self):
        """Empties the servers' log before a block starts the container:
        what it then holds is that container's."""
        self.lab.servers.clear()

    def fill_in(self, path):
        with open(path, "w") as f:
            f.write(self.lab.prefs)

    def answered(self, image, version):
        """The container tolvane runs IMAGE, labelled VERSION, and has
        printed the provider's answer, and the guide's check block shows
        it; its image's id in self.running."""
        try:
            wait_for("the provider's answer in docker logs",
                     lambda: self.docker.logs("tolvane").rstrip("\n") == FIRST_LINES, 10)
        except NeverCame:
            pass  # the checks below say what came instead
        ran = self.docker.inspect("tolvane", '{{.Config.Image}} {{index .Config.Labels '
                                             '"org.opencontainers.image.version"}}')
        assert ran == "%s %s" % (image, version), "the container runs %s, not %s %s" % (ran, image, version)
        self.running = self.docker.inspect("tolvane", "{{.Image}}")
        out = self.run("container-check")
        assert out == FIRST_LINES, "container-check printed:\n%s" % out
        assert UPDATE in self.lab.servers.lines(), "the provider got no update from " + image
        self.lab.servers.clear()

    def gone(self, image):
        ids = self.docker("image", "ls", "-aq", "--no-trunc").split()
        assert image not in ids, "the image %s is still there" % image


def modes(what, folder, wanted):
    """The owner, group and mode of the settings folder and file are WANTED
    ("UID:GID MODE UID:GID MODE")."""
    got = " ".join("%d:%d %o" % (s.st_uid, s.st_gid, s.st_mode & 0o7777) for s in (
        os.stat(os.path.join(folder, "settings")), os.stat(os.path.join(folder, "settings", "prefs.conf"))))
    assert got == wanted, "%s left %s/settings and its prefs.conf as '%s', not '%s'" % (what, folder, got, wanted)


@pytest.fixture(scope="module")
def recipes(lab, registry, docker, module_work):
    """As a user's Docker, one that has never seen tolvane: the checks'
    leftovers go."""
    leftovers = docker("ps", "-aq").split()
    if leftovers:
        docker("rm", "-f", *leftovers)
    docker("image", "prune", "-a", "-f")
    assert not docker("image", "ls", "-aq"), "could not remove the images of the checks above"
    return Recipes(lab, docker, tempfile.mkdtemp(prefix="recipes.", dir=module_work))


def outside(lab, path):
    """PATH of the namespace as the check sees it."""
    return lab.ns.path(path)


def test_recipe_settings(recipes, lab):
    folder = outside(lab, FOLDER)
    recipes.run("container-settings", recipes.download)
    modes("container-settings", folder, "0:0 755 0:10001 640")
    with open(os.path.join(facts.TOP, "packaging", "prefs.conf.example")) as example, \
            open(os.path.join(folder, "settings", "prefs.conf")) as copied:
        assert example.read() == copied.read(), "container-settings did not copy prefs.conf.example"
    recipes.fill_in(os.path.join(folder, "settings", "prefs.conf"))
    modes("filling in the settings", folder, "0:0 755 0:10001 640")


def test_recipe_offline(recipes, docker):
    """Without a network: the archive loaded, and the guide's docker run
    with the name it printed in place of the registry's, as the guide
    says."""
    out = recipes.run("docker-load", recipes.download)
    assert out == "Loaded image: tolvane:" + VERSION, "docker-load printed: " + out
    block, replaced = re.subn(r"^  %s$" % re.escape(REFERENCE), "  tolvane:" + VERSION, facts.recipe("docker-run"),
                              flags=re.M)
    assert replaced == 1, "the guide's docker-run block does not end with " + REFERENCE
    recipes.fresh()
    recipes.shell(block)
    recipes.answered("tolvane:" + VERSION, VERSION)
    docker("rm", "-f", "tolvane")
    docker("image", "rm", "tolvane:" + VERSION)
    print("test-image: the guide, without a network: docker load of %s, then docker run of tolvane:%s, which "
          "answered" % (facts.shipped_name("image", "amd64"), VERSION))


def test_recipe_pull_run(recipes):
    out = recipes.run("docker-pull", recipes.download)
    assert out.split("\n")[-1] == REFERENCE, "docker-pull printed: " + out
    recipes.fresh()
    recipes.run("docker-run")
    recipes.answered(REFERENCE, VERSION)
    print("test-image: the guide, docker pull and docker run: %s, version %s, the settings folder mounted as "
          "$PWD/settings, the provider's answer in docker logs" % (REFERENCE, VERSION))


def ran_before(recipes):
    """The image of the container the update replaces; it must be there,
    or its absence afterwards says nothing."""
    old = recipes.running
    assert old and old in recipes.docker("image", "ls", "-aq", "--no-trunc").split(), \
        "no image of the release before ran for the update to replace (%s)" % old
    return old


def test_recipe_update(recipes, lab, next_archive):
    old = ran_before(recipes)
    print(push(lab, next_archive, NEXT))
    registry_has(lab, next_archive, next_archive)
    print("test-image: the next release pushed: %s, %s, %s and latest name its index, %s still the tested one" % (
        NEXT, VERSION.rsplit(".", 1)[0], VERSION.split(".")[0], VERSION))
    recipes.fresh()
    recipes.run("docker-update")
    recipes.answered(REFERENCE, NEXT)
    recipes.gone(old)
    print("test-image: the guide, docker run updated: %s is now version %s, which answered; the old image removed" % (
        REFERENCE, NEXT))


def test_recipe_compose(recipes, lab, docker, next_archive):
    """Compose in place of docker run, from the tested release again: its
    push moves the tags back."""
    docker("rm", "-f", "tolvane")
    docker("image", "rm", REFERENCE)
    push(lab, ARCHIVE, VERSION)
    registry_has(lab, ARCHIVE, next_archive)
    with open(os.path.join(outside(lab, FOLDER), "docker-compose.yml"), "w") as f:
        f.write(facts.recipe("compose-file") + "\n")
    recipes.fresh()
    recipes.run("compose-up")
    recipes.answered(REFERENCE, VERSION)
    compose = subprocess.run(["docker-compose", "version", "--short"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout.strip()
    print("test-image: the guide, docker compose (docker-compose %s): up pulled %s, version %s, ./settings mounted, "
          "the provider's answer in docker logs" % (compose, REFERENCE, VERSION))


def test_recipe_compose_update(recipes, lab, next_archive):
    old = ran_before(recipes)
    push(lab, next_archive, NEXT)
    recipes.fresh()
    recipes.run("compose-update")
    recipes.answered(REFERENCE, NEXT)
    recipes.gone(old)
    print("test-image: the guide, compose updated: pull and up ran version %s, which answered; the old image "
          "removed" % NEXT)


NAS_PATH = "/share/Container/tolvane/settings"


@pytest.mark.parametrize("name", ["nas-compose-file", "nas-compose-qnap"])
def test_recipe_nas(name, recipes, lab, docker):
    """As a NAS's container manager runs the guide's compose files
    (Synology's, with ./settings, and QNAP's, with the settings folder's
    full path, here the check's folder in its place): the folder and file
    uploaded by a NAS user, the file readable by everybody. First with the
    folder closed to others, as a folder that only administrators open may
    be: 10001 cannot reach the file. Then open to all."""
    folder = outside(lab, FOLDER)
    compose = facts.recipe(name) + "\n"
    if name == "nas-compose-qnap":
        mount = "      - %s:/etc/tolvane:ro\n" % NAS_PATH
        assert compose.count(mount) == 1, "the guide's %s does not mount %s:\n%s" % (name, NAS_PATH, compose)
        compose = compose.replace(mount, "      - %s/settings:/etc/tolvane:ro\n" % FOLDER)
    with open(os.path.join(folder, "docker-compose.yml"), "w") as f:
        f.write(compose)
    settings = os.path.join(folder, "settings")
    for path in (settings, os.path.join(settings, "prefs.conf")):
        os.chown(path, 1026, 100)
    os.chmod(settings, 0o750)
    os.chmod(os.path.join(settings, "prefs.conf"), 0o644)
    recipes.shell("docker compose down -t 0 && docker compose up -d")
    closed = wait_lines(docker, "tolvane", 2, "the first cycle of the guide's " + name).split("\n")[1]
    assert closed == CLOSED, "%s, with the NAS's folder closed to others, the container printed '%s'" % (name, closed)
    os.chmod(settings, 0o755)
    recipes.fresh()
    recipes.shell("docker compose down -t 0 && docker compose up -d")
    recipes.answered(REFERENCE, NEXT)
    print("test-image: the guide's %s, as a NAS's container manager runs it, with the settings of another user: "
          "with the folder closed to others '%s', with the folder and file readable by all, the provider's answer" % (
              name, closed))


def test_recipe_uninstall(recipes, lab, docker):
    recipes.run("container-uninstall")
    assert not docker("ps", "-aq"), "container-uninstall left a container"
    assert not docker("image", "ls", "-aq"), "container-uninstall left an image"
    folder = outside(lab, FOLDER)
    assert not os.path.exists(folder), "container-uninstall left %s: %s" % (FOLDER, " ".join(os.listdir(folder)))
    print("test-image: the guide, uninstall: no container, no image, no settings, no folder left")


# --- Rootless podman, the guide's blocks as a user runs them ---------------

@pytest.fixture(scope="module")
def rootless(lab, registry):
    """A user of the check's own, with subordinate ids of its own, runs the
    guide's rootless blocks in its home, with the stand-ins: podman run
    gets the host's network and the test CA's store, and the uninstall
    block's docker is podman. Its podman pulls from the registry, as the
    guide's reference says; its podman works at all, else the failure is
    the machine's."""
    user = containers.RootlessUser(lab.ns)
    try:
        download = os.path.join(user.home, "download")
        os.mkdir(download)
        shutil.copy(os.path.join(facts.TOP, "packaging", "prefs.conf.example"), download)
        # The guide and its runner as copies the user can read wherever the
        # tree is.
        guide = os.path.join(user.home, "guide")
        os.makedirs(os.path.join(guide, "docs"))
        os.makedirs(os.path.join(guide, "scripts", "guide"))
        shutil.copy(os.path.join(facts.TOP, "README.md"), guide)
        for page in os.listdir(os.path.join(facts.TOP, "docs")):
            if page.endswith(".md"):
                shutil.copy(os.path.join(facts.TOP, "docs", page), os.path.join(guide, "docs"))
        shutil.copy(facts.RECIPE, os.path.join(guide, "scripts", "guide"))
        os.chown(download, user.uid, -1)
        os.chown(os.path.join(download, "prefs.conf.example"), user.uid, -1)
        status, said = user.as_user("podman", "unshare", "cat", "/proc/self/gid_map")
        assert status == 0, "rootless podman cannot start here (uidmap, /etc/subuid and /etc/subgid, user " \
                            "namespaces):\n" + said
        yield user
    finally:
        user.remove()


def user_recipe(user, name, directory):
    out = os.path.join(user.home, "recipe-" + name)
    status, said = user.as_user("bash", "guide/scripts/guide/recipe.sh", name, "run", directory, out)
    assert status == 0, said


def user_logs(user):
    """The container tolvane's lines, once it has printed two or 10 s have
    passed."""
    def logs():
        return user.as_user("podman", "logs", "tolvane")[1]
    try:
        return wait_for("two lines of the user's container", lambda: logs().count("\n") >= 2 and logs(), 10)
    except NeverCame:
        return logs()


def test_rootless_settings(rootless, lab):
    folder = os.path.join(rootless.home, "tolvane")
    user_recipe(rootless, "podman-rootless-settings", os.path.join(rootless.home, "download"))
    wanted = "{0}:{1} 750 {0}:{1} 640".format(rootless.uid, rootless.host_10001)
    modes("podman-rootless-settings", folder, wanted)
    with open(os.path.join(folder, "settings", "prefs.conf"), "w") as f:
        f.write(lab.prefs)
    modes("filling in the settings", folder, wanted)


def test_rootless_refused(rootless, lab):
    """As the rootful block leaves the file, group 10001 on the host: closed
    to the rootless container, which is why the guide gives it a block of
    its own."""
    prefs = os.path.join(rootless.home, "tolvane", "settings", "prefs.conf")
    os.chown(prefs, -1, 10001)
    user_recipe(rootless, "podman-rootless-run", os.path.join(rootless.home, "tolvane"))
    lines = user_logs(rootless).split("\n")
    closed = lines[1] if len(lines) > 1 else ""
    assert closed == CLOSED, "rootless, the file of the host's group 10001 gave '%s'" % closed
    rootless.closed = closed
    # Both gone, so that the next case's container is pulled anew.
    for command in (["rm", "-f", "-t", "0", "tolvane"], ["image", "rm", REFERENCE]):
        status, said = rootless.as_user("podman", *command)
        assert status == 0, "rootless, podman %s: status %d: %s" % (" ".join(command), status, said.strip())
    os.chown(prefs, -1, rootless.host_10001)
    lab.servers.clear()


def test_rootless_run(rootless, lab):
    user_recipe(rootless, "podman-rootless-run", os.path.join(rootless.home, "tolvane"))
    printed = user_logs(rootless).rstrip("\n")
    assert printed == FIRST_LINES, "rootless podman's container printed:\n%s" % (printed or "(nothing)")
    assert UPDATE in lab.servers.lines(), "rootless podman's container sent no update"
    user = " ".join(rootless.as_user("podman", "top", "tolvane", "huser", "user")[1].strip().splitlines()[-1].split())
    assert user == "%d tolvane" % rootless.host_10001, \
        "rootless, the program runs as '%s' on the host, not %d (10001 inside)" % (user, rootless.host_10001)
    facts_ = rootless.as_user("podman", "inspect", "--format", "{{.EffectiveCaps}} {{.HostConfig.ReadonlyRootfs}}",
                              "tolvane")[1].strip()
    assert facts_ == "[] true", "rootless, capabilities and read-only root: " + facts_
    print("test-image: the guide, rootless podman as user {0}: the settings {0}:{1} 750/640 (10001 inside, by "
          "/etc/subgid), host group 10001 refused ('{2}'); pulled {3}, read-only, no capabilities, as host user {1}, "
          "printed the provider's answer".format(rootless.uid, rootless.host_10001, getattr(rootless, "closed", ""),
                                                 REFERENCE))


def test_rootless_uninstall(rootless):
    folder = os.path.join(rootless.home, "tolvane")
    user_recipe(rootless, "container-uninstall", folder)
    assert not rootless.as_user("podman", "ps", "-aq")[1].strip(), "rootless, container-uninstall left a container"
    assert not rootless.as_user("podman", "image", "ls", "-aq")[1].strip(), \
        "rootless, container-uninstall left an image"
    assert not os.path.exists(folder), "rootless, container-uninstall left ~/tolvane: " + " ".join(os.listdir(folder))
    print("test-image: the guide, rootless uninstall (podman for docker): no container, no image, no ~/tolvane left")


def test_nothing_left(rootless):
    """The rootless user goes with its processes, its subordinate ids'
    processes, the ids and its home."""
    wrong = rootless.remove()
    left = rootless.left()
    assert not wrong and not left, "the rootless check's user %s: %s" % (rootless.name, "; ".join(wrong + left))
    print("test-image: nothing left of the user %s, its subordinate ids or its home" % rootless.name)


def test_registry_trust_stayed(lab, registry):
    """The registry's trust stays in the namespace's certs.d folders."""
    for etc in ("/etc/docker", "/etc/containers"):
        certs = "%s/certs.d/%s" % (etc, REGISTRY_HOST)
        assert os.path.exists(lab.ns.path(certs)), "the namespace has no %s: the check looked at nothing" % certs
        assert not os.path.exists(certs), "%s is on the machine: the namespace's copy leaked" % certs
    print("test-image: the registry's CA in the namespace's certs.d folders alone")
