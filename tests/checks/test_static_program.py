"""The test program in a namespace, so that the tests needing a real
resolver run too: each static file's, built beside it with the same
libraries, under qemu on the core of the board or PC it is for; and the
one --tests names, under --runner where given, its tests those of
--gtest-filter (marker tests: ctest's ResolvedCycle tests, the Debian 12
armhf build's whole program)."""
import re
import shlex
import os
import subprocess

import pytest

from harness import facts

pytestmark = pytest.mark.timeout(600)


def ran_all(ns, command, what):
    """Runs the test program COMMAND in NS; fails unless it ran tests, all
    passed, and none skipped: a filter that matched nothing, or tests that
    found themselves outside the namespace, are no pass."""
    ran = ns.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(ran.stdout, end="")
    assert ran.returncode == 0, "%s failed (status %d)" % (what, ran.returncode)
    passed = re.search(r"^\[  PASSED  \] (\d+) tests?\.$", ran.stdout, re.M)
    assert passed and int(passed.group(1)) > 0, "%s ran no test" % what
    assert "[  SKIPPED ]" not in ran.stdout, "%s skipped tests in the namespace" % what


@pytest.mark.static
@pytest.mark.test_program
@pytest.mark.parametrize("arch", facts.arch_names())
def test_static_program(arch, namespace):
    program = os.path.join(facts.TOP, "build", "static-" + arch, "tests", "tolvane_tests")
    assert os.access(program, os.X_OK), "no %s (make static ARCH=%s)" % (program, arch)
    ran_all(namespace(), facts.arch_qemu(arch) + [program, "--gtest_brief=1"], "the test program for %s" % arch)


@pytest.mark.tests
def test_program(request, namespace):
    program = request.config.getoption("--tests")
    assert program and os.access(program, os.X_OK), "no --tests: name the test program to run"
    only = request.config.getoption("--gtest-filter")
    command = shlex.split(request.config.getoption("--runner")) + [program]
    command += ["--gtest_filter=" + only] if only else []
    ran_all(namespace(), command, " ".join(command))
