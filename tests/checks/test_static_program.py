"""The test program in a namespace, so that the tests needing a real
resolver run too: each static file's, built beside it with the same
libraries, under qemu on the core of the board or PC it is for; and the
one --tests names, under --runner where given, its tests those of
--gtest-filter (marker tests: ctest's ResolvedCycle tests, the Debian 12
armhf build's whole program)."""
import shlex
import os

import pytest

from harness import facts

pytestmark = pytest.mark.timeout(600)


@pytest.mark.static
@pytest.mark.test_program
@pytest.mark.parametrize("arch", facts.arch_names())
def test_static_program(arch, namespace):
    program = os.path.join(facts.TOP, "build", "static-" + arch, "tests", "tolvane_tests")
    assert os.access(program, os.X_OK), "no %s (make static ARCH=%s)" % (program, arch)
    ran = namespace().run(facts.arch_qemu(arch) + [program, "--gtest_brief=1"])
    assert ran.returncode == 0, "the test program for %s failed (status %d)" % (arch, ran.returncode)


@pytest.mark.tests
def test_program(request, namespace):
    program = request.config.getoption("--tests")
    assert program and os.access(program, os.X_OK), "no --tests: name the test program to run"
    only = request.config.getoption("--gtest-filter")
    command = shlex.split(request.config.getoption("--runner")) + [program]
    command += ["--gtest_filter=" + only] if only else []
    ran = namespace().run(command)
    assert ran.returncode == 0, "%s failed (status %d)" % (" ".join(command), ran.returncode)
