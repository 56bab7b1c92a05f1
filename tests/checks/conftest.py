"""The fixtures of the checks that run the program: each check says what it
checks, and these stand up what it needs.

    work        a directory of the check's own under build/checks, kept
                (and named) when the check fails
    namespace   namespace(root=None): a private network and mount
                namespace with a private /etc (harness/namespace.py), on
                this machine or in a Debian root; servers start in it
    pki         pki(NAME=HOST, ...): the test CA and certificates
    tested      tested(FILE, CHECK): notes CHECK on FILE once the check has
                passed (scripts/release/tested.sh), as the release needs
    tolvane     the executable of --tolvane, under --runner where given

They need root. Without it a check is skipped, but with CI=true, where it
must run, it fails.
"""
import os
import shlex
import shutil
import subprocess
import tempfile

import pytest

from harness import facts
from harness.namespace import Namespace
from harness.pki import Pki


def pytest_addoption(parser):
    group = parser.getgroup("tolvane")
    group.addoption("--tolvane", help="the executable the first cycle, ending and flushing checks run")
    group.addoption("--runner", default="", help="what starts it (qemu-arm-static -cpu arm1176, say)")


def pytest_configure(config):
    for marker in ("silent_dns: the program with DNS servers that never answer",
                   "first_cycle: a first cycle against the loopback services",
                   "ending: the program ends at once on SIGTERM and SIGINT",
                   "flushing: each line shows at once in a file and a pipe",
                   "static: a check of a static file",
                   "packages: a check of the amd64 Debian packages",
                   "windows: a check of the Windows zip"):
        config.addinivalue_line("markers", marker)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "report_" + report.when, report)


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
    notes = []
    yield lambda file, check: notes.append((file, check))
    if passed(request):
        for file, check in notes:
            facts.tested(file, check)


@pytest.fixture
def tolvane(request):
    """The executable of --tolvane and its runner, as a command."""
    executable = request.config.getoption("--tolvane")
    if not executable:
        pytest.fail("no --tolvane: name the executable to check", pytrace=False)
    if not os.access(executable, os.X_OK):
        pytest.fail("no executable %s" % executable, pytrace=False)
    return shlex.split(request.config.getoption("--runner")) + [os.path.realpath(executable)]
