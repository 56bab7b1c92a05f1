"""The fixtures of the checks that run the program: each check says what it
checks, and these stand up what it needs.

    work        a directory of the check's own under build/checks, kept
                (and named) when the check fails
    module_work the same for a module whose cases build on each other (the
                image check's stages), kept when any of them failed
    namespace   namespace(root=None): a private network and mount
                namespace with a private /etc (harness/namespace.py), on
                this machine or in a Debian root; servers start in it
    pki         pki(NAME=HOST, ...): the test CA and certificates
    tested      tested(FILE): notes the check of the test's notes marker on
                FILE (scripts/release/tested.sh), as the release needs, once
                every case of its group has passed in this session: the
                marker notes(CHECK, by=PARAMETER) groups a test's cases by
                that parameter's value (an architecture, say; without by,
                all the module's cases are one group), and a group some of
                whose cases were not selected notes nothing
    tolvane     the executable of --tolvane, under --runner where given
    debian_root debian_root(RELEASE): the path of a root of
                scripts/roots/make.sh (made first if need be), held for the
                test so that no other step remakes it meanwhile

They need root. Without it a check is skipped, but with CI=true, where it
must run, it fails; a run that failed nothing but skipped a case ends with
status 77, which ctest shows as skipped and every other caller (make, the
scripts) takes for the failure it is.
"""
import os
import shlex
import shutil
import signal
import subprocess
import tempfile

import pytest

from harness import facts
from harness.namespace import Namespace, stop
from harness.pki import Pki


def pytest_addoption(parser):
    group = parser.getgroup("tolvane")
    group.addoption("--tolvane", help="the executable the first cycle, ending and flushing checks run")
    group.addoption("--runner", default="", help="what starts it (qemu-arm-static -cpu arm1176, say)")
    group.addoption("--tests", help="the test program the tests check runs in the namespace")
    group.addoption("--gtest-filter", default="", help="its tests to run (all by default)")
    group.addoption("--public", default=os.path.join(facts.TOP, "build", "publication", "public"),
                    help="the published tree the published checks read (make publish's PUBLICATION/public)")
    group.addoption("--release", default=os.path.join(facts.TOP, "build", "release"),
                    help="the gathered release it was published from (make release)")


def terminated(signum, frame):
    raise KeyboardInterrupt("ended by signal %d" % signum)


def pytest_configure(config):
    # A run stopped with SIGTERM (a CI run ended early, a timeout's kill)
    # ends as an interrupted one, its fixtures torn down: the namespaces,
    # servers, daemons and users the checks made, each in a session of its
    # own, would outlive it otherwise.
    signal.signal(signal.SIGTERM, terminated)
    for marker in ("notes(check, by): the check noted on the file once each case of a group has passed",
                   "silent_dns: the program with DNS servers that never answer",
                   "first_cycle: a first cycle against the loopback services",
                   "ending: the program ends at once on SIGTERM and SIGINT",
                   "flushing: each line shows at once in a file and a pipe",
                   "empty_root: a static file's first cycle in an empty root",
                   "nss: a static file beside another C library's NSS modules",
                   "post_quantum: the key exchange against two OpenSSL generations",
                   "ipv6: the ipVersion key on a dual-stack loopback",
                   "test_program: a static file's test program",
                   "tests: the test program of --tests in the namespace",
                   "openwrt_arch: the guide's choice of file on an OpenWrt router",
                   "published: a publication as its users meet it",
                   "image: the container image under podman and Docker, and the guide's container recipes",
                   "static: a check of a static file",
                   "packages: a check of the amd64 Debian packages",
                   "windows: a check of the Windows zip"):
        config.addinivalue_line("markers", marker)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "report_" + report.when, report)
    if report.skipped:
        SKIPPED.append(item.nodeid)
    group = note_group(item)
    if group and (report.failed or (report.when == "call" and not report.passed)):
        NOTES[group]["good"] = False
    if group and report.when == "call" and report.passed:
        NOTES[group]["passed"].add(item.nodeid)


# Each group of cases that notes a check: its items, those that passed, the
# files the cases named, and whether any went wrong.
NOTES = {}
# The cases that could not run here.
SKIPPED = []
# The status of a run that failed nothing but skipped cases: what ctest and
# automake take for "skipped", and what every other caller takes for a
# failure, since a check that could not look has not passed.
SKIPPED_STATUS = 77


def note_group(item):
    marker = item.get_closest_marker("notes")
    if not marker:
        return None
    check, by = marker.args[0], marker.kwargs.get("by")
    return (item.module.__name__, check, str(item.callspec.params[by]) if by else "")


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(items):
    """Sees every case before -k and -m take theirs away."""
    for item in items:
        group = note_group(item)
        if group:
            NOTES.setdefault(group, {"items": set(), "passed": set(), "files": set(), "good": True})
            NOTES[group]["items"].add(item.nodeid)


def pytest_sessionfinish(session):
    for group in NOTES.values():
        if group["good"] and group["files"] and group["passed"] == group["items"]:
            for file, check in sorted(group["files"]):
                facts.tested(file, check)
    if session.exitstatus == 0 and SKIPPED:
        session.exitstatus = SKIPPED_STATUS


def passed(request):
    report = getattr(request.node, "report_call", None)
    return report is not None and report.passed


def cannot(why):
    if os.environ.get("CI") == "true":
        pytest.fail("cannot run: %s" % why, pytrace=False)
    pytest.skip(why)


@pytest.fixture(scope="session")
def privileged():
    if os.getuid() != 0:
        cannot("needs root (it makes a network and mount namespace)")
    for tool in ("unshare", "nsenter", "ip", "openssl"):
        if not shutil.which(tool):
            cannot("%s is missing (scripts/common/install-deps.sh test)" % tool)
    if subprocess.run(["unshare", "--net", "--mount", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        cannot("no network and mount namespace can be made here")


@pytest.fixture
def work(request, privileged):
    """build/checks/NAME.XXXXXX: under the tree, which a Debian root sees at
    the same path."""
    parent = os.path.join(facts.TOP, "build", "checks")
    os.makedirs(parent, exist_ok=True)
    name = "".join(c if c.isalnum() or c in "-_." else "-" for c in request.node.name)
    directory = tempfile.mkdtemp(prefix=name + ".", dir=parent)
    yield directory
    if passed(request):
        shutil.rmtree(directory, ignore_errors=True)
    else:
        print("its files are in %s" % directory)


@pytest.fixture(scope="module")
def module_work(request, privileged):
    """build/checks/MODULE.XXXXXX, for the cases of a module that share
    what its fixtures stand up."""
    parent = os.path.join(facts.TOP, "build", "checks")
    os.makedirs(parent, exist_ok=True)
    directory = tempfile.mkdtemp(prefix=request.module.__name__ + ".", dir=parent)
    failed = request.session.testsfailed
    yield directory
    if request.session.testsfailed == failed:
        shutil.rmtree(directory, ignore_errors=True)
    else:
        print("its files are in %s" % directory)


@pytest.fixture
def namespace(work):
    made = []

    def make(root=None):
        ns = Namespace(tempfile.mkdtemp(prefix="ns-%s." % (root or "here"), dir=work), root)
        made.append(ns)
        return ns

    yield make
    for ns in made:
        ns.close()


@pytest.fixture
def pki(work):
    def make(**certs):
        return Pki(tempfile.mkdtemp(prefix="pki.", dir=work), certs)

    return make


@pytest.fixture
def tested(request):
    group = note_group(request.node)
    assert group, "%s has no notes marker to say which check it notes" % request.node.nodeid

    def note(file, check=None):
        """CHECK: the marker's by default."""
        NOTES[group]["files"].add((file, check or group[1]))

    return note


@pytest.fixture
def debian_root():
    held = []

    def hold(release):
        # held.sh's hold, kept by a shell of its own until the test ends:
        # in a session of its own, so that a test stopped while the root is
        # made takes its mmdebstrap with it, and with it the hold.
        holder = subprocess.Popen(["sh", "-euc", '. "$top/scripts/roots/held.sh"; root_held "$1"; echo "$root"; '
                                   'exec cat > /dev/null', "held", str(release)], env=dict(os.environ, top=facts.TOP),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, start_new_session=True)
        try:
            root = holder.stdout.readline().strip()
            assert root, "the Debian %s root could not be made (scripts/roots/make.sh %s)" % (release, release)
        except BaseException:
            stop(holder)
            raise
        held.append(holder)
        return root

    yield hold
    for holder in held:
        holder.stdin.close()
        try:
            holder.wait(timeout=10)
        except subprocess.TimeoutExpired:
            stop(holder)


@pytest.fixture
def tolvane(request):
    """The executable of --tolvane and its runner, as a command."""
    executable = request.config.getoption("--tolvane")
    if not executable:
        pytest.fail("no --tolvane: name the executable to check", pytrace=False)
    if not os.access(executable, os.X_OK):
        pytest.fail("no executable %s" % executable, pytrace=False)
    return shlex.split(request.config.getoption("--runner")) + [os.path.realpath(executable)]
