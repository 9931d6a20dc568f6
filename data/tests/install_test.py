"""`cmake --install` into a DESTDIR under a temporary folder, with a prefix of its own: every file a
desktop installation needs is there, under the application id, and passes the checks of the tools
that read it (desktop-file-validate, appstreamcli, man)."""

import configparser
import json
import os
import re
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

BUILD = os.environ["TESSIVANE_BUILD_DIR"]
SOURCE = os.environ["TESSIVANE_SOURCE_DIR"]
APP_ID = os.environ["TESSIVANE_APP_ID"]
VERSION = os.environ["TESSIVANE_VERSION"]
PREFIX = "/opt/tessivane-install-test"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]


def run(*command, env=None, timeout=60):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env)


def expected_files():
    files = ["bin/tessivane", "bin/tessivane-demo",
             f"share/applications/{APP_ID}.desktop",
             f"share/metainfo/{APP_ID}.metainfo.xml",
             f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
             "share/man/man1/tessivane.1.gz", "share/man/man1/tessivane-demo.1.gz",
             "share/doc/tessivane/copyright", "share/doc/tessivane/changelog.gz"]
    files += [f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png" for size in ICON_SIZES]
    return files


def png_size(path):
    with open(path, "rb") as image:
        header = image.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG file")
    return struct.unpack(">II", header[16:24])


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temporary = tempfile.TemporaryDirectory(prefix="tessivane-install-")
        cls.destdir = cls.temporary.name
        installed = run("cmake", "--install", BUILD, "--prefix", PREFIX,
                        env=dict(os.environ, DESTDIR=cls.destdir))
        if installed.returncode != 0:
            raise AssertionError(f"cmake --install failed:\n{installed.stdout}{installed.stderr}")
        cls.prefix = cls.destdir + PREFIX

    @classmethod
    def tearDownClass(cls):
        cls.temporary.cleanup()

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def test_every_file_lands_under_destdir_and_prefix(self):
        installed = sorted(os.path.relpath(os.path.join(folder, name), self.prefix)
                           for folder, _, names in os.walk(self.destdir) for name in names)
        self.assertEqual(installed, sorted(expected_files()))
        for program in ["bin/tessivane", "bin/tessivane-demo"]:
            self.assertTrue(os.access(self.path(program), os.X_OK), program)
        usage = run(self.path("bin/tessivane"), "-h")
        self.assertEqual(usage.returncode, 0, usage.stderr)

    def test_desktop_entry_is_valid_and_names_the_application(self):
        entry_path = self.path(f"share/applications/{APP_ID}.desktop")
        validated = run("desktop-file-validate", entry_path)
        self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)
        self.assertNotIn("error:", validated.stdout + validated.stderr)

        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str  # keys are case-sensitive
        parser.read(entry_path, encoding="utf-8")
        entry = parser["Desktop Entry"]
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Tessivane")
        for key in ["Name[zh_CN]", "Comment", "Comment[zh_CN]", "Keywords"]:
            self.assertTrue(entry.get(key), key)
        self.assertRegex(entry["Name[zh_CN]"] + entry["Comment[zh_CN]"], "[\u4e00-\u9fff]")
        self.assertEqual(entry["Categories"], "Development;Network;")
        self.assertEqual(entry["Terminal"], "false")
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["StartupWMClass"], APP_ID)
        self.assertEqual(entry["Exec"].split()[0], "tessivane")

    def test_metainfo_validates_and_matches_this_build(self):
        metainfo = self.path(f"share/metainfo/{APP_ID}.metainfo.xml")
        validated = run("appstreamcli", "validate", "--no-net", metainfo)
        self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)

        component = ElementTree.parse(metainfo).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")
        self.assertTrue(component.findtext("developer_name"))
        self.assertIsNotNone(component.find("content_rating"))
        self.assertEqual([release.get("version") for release in component.iter("release")],
                         [VERSION])
        images = [image.text for image in component.iter("image")]
        self.assertTrue(images)
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
            shown = readme.read()
        for image in images:
            name = image.rsplit("/", 1)[1]
            committed = os.path.join("docs", "screenshots", name)
            self.assertTrue(os.path.isfile(os.path.join(SOURCE, committed)), committed)
            self.assertTrue(f"]({committed})" in shown, f"README.md shows {committed}")

    def test_licence_is_stated_everywhere_and_the_page_packages_are_noticed(self):
        with open(self.path("share/doc/tessivane/copyright"), encoding="utf-8") as f:
            copyright_text = f.read()
        self.assertIn("Apache License, Version 2.0", copyright_text)
        component = ElementTree.parse(self.path(f"share/metainfo/{APP_ID}.metainfo.xml")).getroot()
        self.assertEqual(component.findtext("project_license"), "Apache-2.0")
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
            self.assertIn("SPDX-License-Identifier: Apache-2.0", readme.read())
        with open(os.path.join(SOURCE, "LICENSE"), encoding="utf-8") as licence:
            self.assertIn("Apache License\n                           Version 2.0", licence.read())
        # Every package the page depends on, in the version installed for the build.
        page = os.path.join(SOURCE, "page")
        with open(os.path.join(page, "package.json"), encoding="utf-8") as f:
            dependencies = json.load(f)["dependencies"]
        for name in dependencies:
            with self.subTest(package=name):
                with open(os.path.join(page, "node_modules", name, "package.json"),
                          encoding="utf-8") as f:
                    version = json.load(f)["version"]
                self.assertIn(f"\n  {name} {version}\n", copyright_text)

    def test_icons_have_the_sizes_their_folders_claim(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                icon = self.path(f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
                self.assertEqual(png_size(icon), (size, size))
        svg = ElementTree.parse(self.path(f"share/icons/hicolor/scalable/apps/{APP_ID}.svg"))
        self.assertEqual(svg.getroot().tag, "{http://www.w3.org/2000/svg}svg")

    def test_man_pages_render_and_list_every_switch(self):
        environment = dict(os.environ, LANG="C.UTF-8", MANWIDTH="80")
        for page, program in [("tessivane", "tessivane"), ("tessivane-demo", "tessivane-demo")]:
            with self.subTest(page=page):
                rendered = run("man", "--warnings", "-l", self.path(f"share/man/man1/{page}.1.gz"),
                               env=environment)
                self.assertEqual(rendered.returncode, 0, rendered.stderr)
                self.assertEqual(rendered.stderr, "", "groff warnings")
                text = rendered.stdout
                for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS"]:
                    self.assertRegex(text, rf"(?m)^{section}$")
                usage = run(self.path(f"bin/{program}"), "-h").stderr
                switches = re.findall(r"(?m)^  (-[-\w]+)", usage)
                self.assertTrue(switches, usage)
                for switch in switches:
                    self.assertRegex(text, rf"(?m)^ +{re.escape(switch)}\b", f"{switch} in {page}(1)")
        rendered = run("man", "-l", self.path("share/man/man1/tessivane.1.gz"), env=environment)
        for section in ["FILES", "ENVIRONMENT"]:
            self.assertRegex(rendered.stdout, rf"(?m)^{section}$")


if __name__ == "__main__":
    unittest.main(verbosity=2)
