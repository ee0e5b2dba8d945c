"""The JavaScript example client (examples/pos_client.js) against the real service: starts the
service with three simulated TSEs and runs js_client_check.js under Node.js's test runner, and the
example's own command-line session.

Run by CTest (see tests/CMakeLists.txt) with ORNIKA_BINARY, ORNIKA_SIM_TOOL, ORNIKA_INSTALL_DIR
and ORNIKA_EXAMPLES set.
"""

import os
import shutil
import subprocess
import unittest

from service_harness import BUSY, FAULTY, SERIAL, ThreeTSEServiceTest

HERE = os.path.dirname(os.path.abspath(__file__))


class JavaScriptClientTest(ThreeTSEServiceTest):
    @classmethod
    def setUpClass(cls):
        cls.node = shutil.which("node") or shutil.which("nodejs")
        if cls.node is None:
            raise unittest.SkipTest("Node.js is not installed (scripts/install-deps.sh installs it)")
        super().setUpClass()

    def test_the_client_against_the_service(self):
        env = dict(os.environ, ORNIKA_PORT=str(self.service.port), ORNIKA_TOKEN=self.service.token,
                   ORNIKA_CAFILE=self.service.certificate, ORNIKA_SERIAL=SERIAL, ORNIKA_BUSY=BUSY,
                   ORNIKA_FAULTY=FAULTY, ORNIKA_FAULTY_FOLDER=self.faulty_folder)
        run = subprocess.run([self.node, "--test", "--test-reporter=spec", os.path.join(HERE, "js_client_check.js")],
                             env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_command_line_session(self):
        run = subprocess.run([self.node, os.path.join(os.environ["ORNIKA_EXAMPLES"], "pos_client.js"),
                              "--port", str(self.service.port), "--token", self.service.token,
                              "--cafile", self.service.certificate, "localhost"],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("command 01 02 03 04 answered: 01 02 03 04", run.stdout)
        self.assertIn("unlocked", run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
