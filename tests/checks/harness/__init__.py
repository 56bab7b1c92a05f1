"""The fixture layer of the checks in tests/checks: the namespace with its
private /etc, the test CA, the servers, the Debian roots, qemu and the
tables, each written once (see conftest.py for the fixtures)."""
