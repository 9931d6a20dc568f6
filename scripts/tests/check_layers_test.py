#!/usr/bin/env python3
"""The layering rules on single includes and page imports: which file may use which."""

import importlib.util
import sys
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / "check-layers.py"
loader_spec = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(loader_spec)
loader_spec.loader.exec_module(check_layers)

# (including file, included header, allowed)
CASES = [
    ("web/server.cpp", "common/result.h", True),
    ("web/server.cpp", "web/pipeline.h", True),
    ("startup/startup.cpp", "shell/shell.h", True),
    ("web/tools/page_server_main.cpp", "store/page_tree.h", True),
    ("web/tests/server_test.cpp", "test_support/temp_dir.h", True),
    ("demo/main.cpp", "demo/device_server.h", True),
    ("demo/main.cpp", "common/log.h", True),
    ("common/log.cpp", "web/http.h", False),
    ("web/server.cpp", "shell/shell.h", False),
    ("web/server.cpp", "store/page_tree.h", False),
    ("web/server.cpp", "test_support/temp_dir.h", False),
    ("test_support/subprocess.cpp", "web/http.h", False),
    ("web/server.cpp", "result.h", False),
    # The demo device is a program of its own: not even the top of the desktop program uses it.
    ("startup/startup.cpp", "demo/json_text.h", False),
    ("shell/shell.cpp", "demo/json_text.h", False),
    ("devices/device.cpp", "demo/query.h", False),
]


# The page: (importing module under page/src, imported module as resolved, allowed)
PAGE_CASES = [
    ("feed/DataWindow.vue", "feed/linkState.js", True),
    ("feed/DataWindow.vue", "chart/PlotToggle.vue", True),
    ("feed/useDeviceFeed.js", "stomp/workerConnection.js", True),
    ("settings/SettingsForm.vue", "provided.js", True),
    ("stomp/settings.js", "settings/platforms.js", True),
    ("main.js", "tabs/DebugPage.vue", True),
    ("main.js", "styles/page.css", True),
    ("settings/lookup.js", "feed/useDeviceFeed.js", False),
    ("workbench/MessageInspector.vue", "chart/PlotToggle.vue", False),
    ("captures/replayPlayer.js", "feed/linkState.js", False),
    ("toast.js", "settings/platforms.js", False),
    ("tabs/DebugPage.vue", "main.js", False),
    ("feed/DataWindow.vue", "components/Thing.vue", False),
    ("log/view.js", "../tests/unit/fake.js", False),
]


class IncludeRulesTest(unittest.TestCase):
    def test_cases(self):
        for path, header, allowed in CASES:
            with self.subTest(path=path, header=header):
                problem = check_layers.offence(path, header)
                self.assertEqual(problem is None, allowed, problem)

    def test_page_cases(self):
        for module, target, allowed in PAGE_CASES:
            with self.subTest(module=module, target=target):
                problem = check_layers.page_offence(module, target)
                self.assertEqual(problem is None, allowed, problem)


if __name__ == "__main__":
    sys.exit(unittest.main())
