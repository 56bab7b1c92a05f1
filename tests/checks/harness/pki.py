"""The test CA: a throwaway CA and server certificates it signed, made by
scripts/common/make-test-pki.sh (an RSA CA, EC P-256 certificates, valid for two days)."""
import os
import subprocess

from . import facts


class Pki:
    """In DIRECTORY the CA "ca" and, for each NAME: HOST of CERTS, a
    certificate for HOST (HOST=expired for one whose days ended four weeks
    ago)."""

    def __init__(self, directory, certs):
        self.directory = directory
        subprocess.run(["sh", os.path.join(facts.TOP, "scripts", "common", "make-test-pki.sh"), directory, "ca", "--"]
                       + ["%s=%s" % pair for pair in certs.items()], check=True)
        self.ca = os.path.join(directory, "ca.pem")

    def cert(self, name):
        """The prefix of NAME's .pem and .key, as servers.py takes it."""
        return os.path.join(self.directory, name)
