"""Builds the Debian package from this build with cpack, checks what it holds and declares, lints it,
then starts the program from the extracted package: its own libraries, not the build tree's.

usage: package_test.py CPACK BUILD_DIR OUT_DIR"""
import configparser
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import traceback
import xml.etree.ElementTree as ET

APP_ID = os.environ.get("QUILLO_APP_ID", "in.quillo.pos")
ICON_SIZES = (16, 32, 48, 64, 128, 256)
TOOLS = ("quillo-cli", "quillo-printer-sim", "quillo-backoffice")
PRIVATE_LIBS = ("libpos_core.so", "liburl_opener_plugin.so")


def sh(*cmd, check=True):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if check and r.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} exited with {r.returncode}:\n{r.stdout}{r.stderr}")
    return r


def build_package(cpack, build, out):
    """cpack as a user runs it; the version is the one the build was configured with."""
    config = os.path.join(build, "CPackConfig.cmake")
    version = re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]+)"\)', open(config).read()).group(1)
    shutil.rmtree(out, ignore_errors=True)
    sh(cpack, "-G", "DEB", "--config", config, "-B", out)
    deb = os.path.join(out, f"quillo_{version}_amd64.deb")
    assert os.path.isfile(deb), f"no {deb}; cpack left {os.listdir(out)}"
    return deb, version


def check_control(deb, version):
    field = lambda name: sh("dpkg-deb", "-f", deb, name).stdout.strip()
    assert field("Package") == "quillo", field("Package")
    assert field("Version") == version, field("Version")
    assert field("Architecture") == "amd64", field("Architecture")
    assert field("Maintainer"), "no Maintainer"
    depends = field("Depends")
    for lib in ("libgtkmm-3.0", "libsoup-3.0", "libsqlite3", "libcpp-httplib", "libc6", "libpangocairo-1.0",
                "fonts-noto-core"):
        assert re.search(rf"(^|, ){re.escape(lib)}", depends), f"Depends lacks {lib}: {depends}"
    # Build-only packages have no place among the run-time dependencies.
    assert "-dev" not in depends and "libasan" not in depends, depends
    print(f"Depends: {depends}")


def expected_files():
    files = {"usr/bin/quillo", "usr/lib/quillo/quillo",
             f"usr/share/applications/{APP_ID}.desktop",
             f"usr/share/metainfo/{APP_ID}.metainfo.xml",
             f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
             "usr/share/doc/quillo/copyright", "usr/share/doc/quillo/changelog.gz",
             "usr/share/lintian/overrides/quillo"}
    files |= {f"usr/bin/{t}" for t in TOOLS}
    files |= {f"usr/share/man/man1/{p}.1.gz" for p in ("quillo", *TOOLS)}
    files |= {f"usr/lib/quillo/{lib}" for lib in PRIVATE_LIBS}
    files |= {f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES}
    return files


def check_layout(root, version):
    found = set()
    for folder, _, names in os.walk(root):
        found |= {os.path.relpath(os.path.join(folder, n), root) for n in names}
    want = expected_files()
    assert found == want, f"missing {sorted(want - found)}, unexpected {sorted(found - want)}"

    # /usr/bin/quillo is a relative link, so it holds wherever the package is unpacked.
    link = os.path.join(root, "usr/bin/quillo")
    assert os.path.islink(link) and not os.path.isabs(os.readlink(link)), "usr/bin/quillo is not a relative link"
    assert os.path.realpath(link) == os.path.join(root, "usr/lib/quillo/quillo"), os.readlink(link)
    for exe in ("usr/lib/quillo/quillo", *(f"usr/bin/{t}" for t in TOOLS)):
        assert os.access(os.path.join(root, exe), os.X_OK), f"{exe} is not executable"

    # Every ELF file searches its own folder at most; never the build tree or another absolute path.
    for rel in sorted(found):
        path = os.path.join(root, rel)
        if os.path.islink(path) or open(path, "rb").read(4) != b"\x7fELF":
            continue
        dynamic = sh("readelf", "-d", path).stdout
        paths = re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library (?:rpath|runpath): \[(.*)\]", dynamic)
        assert all(p == "$ORIGIN" for p in paths), f"{rel} searches {paths}"
        if rel == "usr/lib/quillo/quillo":
            assert paths == ["$ORIGIN"], f"the program searches {paths}"

    for n in ICON_SIZES:
        with open(os.path.join(root, f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"), "rb") as f:
            head = f.read(24)
        assert head[:8] == b"\x89PNG\r\n\x1a\n", f"the {n}px icon is not a PNG"
        assert struct.unpack(">II", head[16:24]) == (n, n), f"the {n}px icon is {struct.unpack('>II', head[16:24])}"
    svg = ET.parse(os.path.join(root, f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg")).getroot()
    assert svg.tag == "{http://www.w3.org/2000/svg}svg", svg.tag

    with gzip.open(os.path.join(root, "usr/share/doc/quillo/changelog.gz"), "rt") as f:
        top = f.readline()
    assert top.startswith(f"quillo ({version})"), f"the changelog starts with {top!r}"


def check_desktop_and_metainfo(root, version):
    desktop = os.path.join(root, f"usr/share/applications/{APP_ID}.desktop")
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    entry.read(desktop, encoding="utf-8")
    e = entry["Desktop Entry"]
    assert e["Name"] == "Quillo POS", e["Name"]
    assert {"Office", "Finance"} <= set(e["Categories"].split(";")), e["Categories"]
    assert e["Exec"].split()[0] == "quillo" and os.path.exists(os.path.join(root, "usr/bin/quillo")), e["Exec"]
    assert e["Icon"] == APP_ID and e["StartupWMClass"] == APP_ID and e["Terminal"] == "false", dict(e)
    sh("desktop-file-validate", desktop)

    metainfo = os.path.join(root, f"usr/share/metainfo/{APP_ID}.metainfo.xml")
    c = ET.parse(metainfo).getroot()
    assert c.get("type") == "desktop-application", c.get("type")
    assert c.findtext("id") == APP_ID, c.findtext("id")
    assert c.findtext("name") == "Quillo POS", c.findtext("name")
    assert c.findtext("launchable") == f"{APP_ID}.desktop", c.findtext("launchable")
    assert c.find("content_rating") is not None, "no content rating"
    assert [r.get("version") for r in c.iter("release")][:1] == [version], "the newest release is not this version"
    r = sh("appstreamcli", "validate", "--no-net", "--explain", metainfo, check=False)
    print(r.stdout.strip())
    assert r.returncode == 0, f"appstreamcli found problems:\n{r.stdout}{r.stderr}"


def check_lintian(deb):
    r = sh("lintian", "--tag-display-limit", "0", deb, check=False)
    report = (r.stdout + r.stderr).strip()
    print("lintian:", report or "no tags")
    errors = [line for line in report.splitlines() if line.startswith("E:")]
    assert not errors, "lintian errors:\n" + "\n".join(errors)
    assert r.returncode == 0, f"lintian exited with {r.returncode}"


def check_links(root):
    """The program's own libraries come from the unpacked package; everything else from the system."""
    lib_dir = os.path.join(root, "usr/lib/quillo")
    for rel in ("usr/lib/quillo/quillo", *(f"usr/lib/quillo/{lib}" for lib in PRIVATE_LIBS),
                *(f"usr/bin/{t}" for t in TOOLS)):
        out = sh("ldd", os.path.join(root, rel)).stdout
        assert "not found" not in out, f"{rel}:\n{out}"
        for lib in PRIVATE_LIBS:
            m = re.search(rf"^\s*{re.escape(lib)} => (\S+)", out, re.M)
            if m:
                assert os.path.dirname(m.group(1)) == lib_dir, f"{rel} takes {lib} from {m.group(1)}"
            elif rel == "usr/lib/quillo/quillo":
                raise AssertionError(f"the program does not link {lib}:\n{out}")


def start_program(root, version):
    from quillo_e2e import Program, named  # needs the display and the session bus

    data = tempfile.mkdtemp(prefix="quillo-package-data-")
    prog = Program(os.path.join(root, "usr/bin/quillo"), data=data)
    try:
        server = prog.wait_for(named("Server URL", "text"), "the setup screen's Server URL field", timeout=60)
        assert server.showing, "the Server URL field is not shown"
        prog.wait_for(named(f"v{version}", "label"), f"the version label v{version}")
        exe = os.readlink(f"/proc/{prog.proc.pid}/exe")
        assert exe == os.path.join(root, "usr/lib/quillo/quillo"), exe
        with open(f"/proc/{prog.proc.pid}/maps") as f:
            mapped = {line.split()[-1] for line in f if line.rstrip().endswith(".so")}
        for lib in PRIVATE_LIBS:
            assert os.path.join(root, "usr/lib/quillo", lib) in mapped, f"{lib} is not loaded from the package"
        assert os.path.isdir(os.path.join(data, APP_ID)), f"no data folder {APP_ID} in XDG_DATA_HOME"
    finally:
        prog.stop()
        shutil.rmtree(data, ignore_errors=True)


def main(cpack, build, out):
    # Nothing may reach the build tree's libraries through the environment.
    for name in ("LD_LIBRARY_PATH", "LD_PRELOAD"):
        os.environ.pop(name, None)

    deb, version = build_package(cpack, build, out)
    print(f"built {deb}")
    check_control(deb, version)
    root = os.path.realpath(tempfile.mkdtemp(prefix="quillo-package-"))
    try:
        sh("dpkg-deb", "-x", deb, root)
        check_layout(root, version)
        check_desktop_and_metainfo(root, version)
        check_links(root)
        start_program(root, version)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    check_lintian(deb)
    print(f"package: {os.path.basename(deb)} holds the expected files, passes lintian and starts")


if __name__ == "__main__":
    try:
        main(*sys.argv[1:4])
    except BaseException:
        traceback.print_exc()
        sys.exit(1)
