"""Simulated TSEs in folders under the service's mount root, steered through their files: the
identity file TSE_INFO.DAT (its absence is an unplugged TSE) and SIM_CONTROL.json (scripted
failures and delays)."""

import json
import os


class SimTSE:
    def __init__(self, mount_root, index):
        self.folder = os.path.join(mount_root, "tse%d" % index)
        self.serial = "50a4%012x" % (0xC0DE00 + index)
        self._info = os.path.join(self.folder, "TSE_INFO.DAT")
        self._control = os.path.join(self.folder, "SIM_CONTROL.json")
        os.makedirs(self.folder, exist_ok=True)
        self.plug()

    def plug(self):
        self._write(self._info, {"serialNumber": self.serial, "customizationIdentifier": "NEBK"})

    def unplug(self):
        """Pulls the stick: the identity file goes, the store stays (the same stick comes back)."""
        try:
            os.remove(self._info)
        except FileNotFoundError:
            pass

    def set_control(self, control):
        self._write(self._control, control)

    def clear_control(self):
        try:
            os.remove(self._control)
        except FileNotFoundError:
            pass

    @staticmethod
    def _write(path, document):
        # Written beside and renamed, so that the simulator never reads half a file.
        temporary = path + ".new"
        with open(temporary, "w") as f:
            json.dump(document, f)
        os.replace(temporary, path)
