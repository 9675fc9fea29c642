#!/usr/bin/env python3
"""The page (zorremap.html) in a real browser, headless Chromium driven by
Selenium, loaded from file://: it chooses synthetic images, presses Patch and
compares the log and the downloaded files, line for line and byte for byte,
with what the console programs print and write for the same images. After
every case the browser's network log may name no address but the page's own
and the data: and blob: addresses the page makes, and its console no error.

  page_test.py --case CASE --page HTML --zor1remap PROGRAM --zor2remap PROGRAM
               --form-samples PROGRAM --stated-bytes expected_tables.hpp

Exits 77 (skipped) when the page, Selenium, Chromium or its driver is
missing, unless ZOR_WEB_TESTS_REQUIRED is set."""

import argparse
import json
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import browser

# Each tool: its section's element ids, and its console options, in the order
# of its disks.
TOOLS = {
    "zor1remap": {"prefix": "zor1", "inputs": ["zor1-program-disk", "zor1-player-disk"],
                  "options": ["-d1", "-d2"]},
    "zor2remap": {"prefix": "zor2", "inputs": ["zor2-program-disk"], "options": ["-d"]},
}
WAIT_SECONDS = 30


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Session:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.page_uri = Path(args.page).resolve().as_uri()
        self.runs = 0
        self.driver = None

    def open_page(self, width=1000, height=900):
        self.driver = browser.start_browser(width, height)
        self.driver.get(self.page_uri)
        self.wait(lambda: self.script("return document.getElementById('status').textContent") == "",
                  "the page did not load its patcher")

    def script(self, code, *arguments):
        return self.driver.execute_script(code, *arguments)

    def wait(self, condition, message):
        deadline = time.monotonic() + WAIT_SECONDS
        while not condition():
            check(time.monotonic() < deadline, message)
            time.sleep(0.05)

    def fresh_folder(self, kind):
        self.runs += 1
        folder = self.work / f"{kind}-{self.runs}"
        folder.mkdir()
        return folder

    def images(self, named):
        """Writes each (name, bytes) into a folder of its own and returns the
        paths, in order."""
        folder = self.fresh_folder("images")
        paths = []
        for name, content in named:
            (folder / name).write_bytes(content)
            paths.append(folder / name)
        return paths


def console_run(session, tool, images):
    """The console program on copies of `images` in a fresh working folder,
    named by their bare names: its status, its lines and the files it wrote."""
    folder = session.fresh_folder("console")
    arguments = [getattr(session.args, tool)]
    for option, image in zip(TOOLS[tool]["options"], images):
        shutil.copyfile(image, folder / image.name)
        arguments += [option, image.name]
    result = subprocess.run(arguments, cwd=folder, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, timeout=WAIT_SECONDS)
    written = {path.name: path.read_bytes() for path in folder.iterdir()
               if path.name not in {image.name for image in images}}
    return result.returncode, result.stdout.decode().splitlines(), written


def choose(session, tool, images):
    for input_id, image in zip(TOOLS[tool]["inputs"], images):
        session.driver.find_element("id", input_id).send_keys(str(image))


def page_run(session, tool, images):
    """Chooses `images` in the tool's section, presses Patch and downloads
    every output it offers: the log's lines and the files downloaded."""
    prefix = TOOLS[tool]["prefix"]
    choose(session, tool, images)
    button = session.driver.find_element("id", f"{prefix}-patch")
    session.wait(button.is_enabled, f"{prefix}-patch stayed disabled with every disk chosen")
    button.click()
    session.wait(lambda: session.script(
        f"return document.getElementById('{prefix}-log').getAttribute('aria-busy')") == "false",
        f"{prefix}-patch did not finish")
    log = session.script(f"return document.getElementById('{prefix}-log').textContent")
    check(log.endswith("\n"), f"the log does not end a line: {log!r}")
    return log.splitlines(), download_outputs(session, prefix)


def download_outputs(session, prefix):
    """Clicks every output that the section offers: the files downloaded."""
    links = session.driver.find_elements("css selector", f"#{prefix}-outputs a")
    names = [link.get_attribute("download") for link in links]
    check(len(set(names)) == len(names), f"two outputs share a name: {names}")
    folder = session.fresh_folder("downloads")
    browser.set_download_folder(session.driver, folder)
    for link in links:
        link.click()

    def downloaded():
        files = sorted(path.name for path in folder.iterdir())
        return files == sorted(names)
    session.wait(downloaded, f"the downloads {names} did not arrive in {folder}")
    return {name: (folder / name).read_bytes() for name in names}


def compare(session, tool, images, status):
    """The page and the console program on the same images: the same lines,
    and the same files under the same names. `status` is the console's exit
    status that the case is about (0 patched, 1 refused)."""
    console_status, console_lines, console_files = console_run(session, tool, images)
    check(console_status == status,
          f"{tool} exited {console_status}, not {status}, on {[i.name for i in images]}:\n"
          + "\n".join(console_lines))
    page_lines, page_files = page_run(session, tool, images)
    check(page_lines == console_lines,
          f"{tool} on {[i.name for i in images]}: the page's log\n  "
          + "\n  ".join(page_lines) + "\nbut the console printed\n  " + "\n  ".join(console_lines))
    check(sorted(page_files) == sorted(console_files),
          f"{tool}: the page offers {sorted(page_files)}, the console wrote {sorted(console_files)}")
    for name, content in console_files.items():
        check(page_files[name] == content, f"{tool}: the page's {name} differs from the console's")
    print(f"{tool} {' '.join(i.name for i in images)}: {len(page_lines)} lines and "
          f"{len(page_files)} files as on the console")
    return page_lines, page_files


def check_requests_and_console(session):
    """Every request that the page made was for itself, or for a data: or
    blob: address; the browser's console shows no error (a request or a
    script that the page's policy refused would)."""
    urls = set()
    for entry in session.driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            urls.add(message["params"]["request"]["url"])
    check(session.page_uri in urls, f"the network log does not show the page: {sorted(urls)}")
    foreign = [url for url in urls
               if url != session.page_uri and not url.startswith(("data:", "blob:"))]
    check(not foreign, f"the page made requests for {foreign}")
    errors = [entry["message"] for entry in session.driver.get_log("browser")
              if entry["level"] == "SEVERE"]
    check(not errors, "the browser's console shows errors:\n" + "\n".join(errors))
    print(f"requests: {len(urls)}, for the page itself and data: or blob: addresses only")


def zor1_images(session, program_wrong_at=None, player_wrong_at=None, program_size=None):
    header = session.args.stated_bytes
    program = browser.raw_image(browser.stated_bytes(header, "zor1remap_program_disk_bytes"),
                                program_wrong_at)
    if program_size is not None:
        program = program[:program_size]
    player = browser.raw_image(browser.stated_bytes(header, "zor1remap_player_disk_bytes"),
                               player_wrong_at)
    return session.images([("zor1Mater.dsk", program), ("zor1player.dsk", player)])


def zor2_image(session, name, **changes):
    triples = browser.stated_bytes(session.args.stated_bytes, "zor2remap_program_disk_bytes")
    return session.images([(name, browser.raw_image(triples, **changes))])


def form_sample_images(session):
    folder = session.fresh_folder("forms")
    subprocess.run([session.args.form_samples, str(folder)], check=True, timeout=WAIT_SECONDS)
    return sorted(folder.iterdir())


# The cases, each with a browser of its own.

def case_forms(session):
    """zor2remap's program disk in every form that form_samples writes."""
    samples = form_sample_images(session)
    suffixes = {path.suffix for path in samples}
    check({".dsk", ".po", ".2mg", ".nib", ".woz"} <= suffixes,
          f"form_samples wrote no image of some form: {sorted(suffixes)}")
    for sample in samples:
        compare(session, "zor2remap", [sample], 0)


def case_zor1remap(session):
    """Both disks, and Patch enabled only once both are chosen."""
    program, player = zor1_images(session)
    button = session.driver.find_element("id", "zor1-patch")
    check(not button.is_enabled(), "zor1-patch is enabled before any disk is chosen")
    session.driver.find_element("id", "zor1-program-disk").send_keys(str(program))
    check(not button.is_enabled(), "zor1-patch is enabled with the player disk missing")
    lines, files = compare(session, "zor1remap", [program, player], 0)
    check(lines[-1] == "completed" and len(files) == 2, "zor1remap did not patch both disks")
    # A second press starts again: the same log and outputs, not twice.
    compare(session, "zor1remap", [program, player], 0)


def case_both_sections(session):
    """Both sections pressed at once, each patching as on the console."""
    zor1 = zor1_images(session)
    zor2 = zor2_image(session, "Zor2Prog.dsk")
    expected = {}
    for tool, images in (("zor1remap", zor1), ("zor2remap", zor2)):
        status, lines, files = console_run(session, tool, images)
        check(status == 0, f"{tool} exited {status}")
        expected[tool] = lines, files
        choose(session, tool, images)
    session.script("document.getElementById('zor1-patch').click();"
                   "document.getElementById('zor2-patch').click();")
    for tool, (lines, files) in expected.items():
        prefix = TOOLS[tool]["prefix"]
        session.wait(lambda: session.script(
            f"return document.getElementById('{prefix}-log').getAttribute('aria-busy')") == "false",
            f"{prefix}-patch did not finish")
        log = session.script(f"return document.getElementById('{prefix}-log').textContent")
        check(log.splitlines() == lines, f"{tool} beside the other tool logged\n{log}")
        check(download_outputs(session, prefix) == files,
              f"{tool} beside the other tool offered other files than the console wrote")


def case_wrong_size(session):
    triples = browser.stated_bytes(session.args.stated_bytes, "zor2remap_program_disk_bytes")
    whole = browser.raw_image(triples)
    for name, content in [("short.dsk", whole[:1000]), ("long.dsk", whole + b"\0"),
                          ("empty.dsk", b"")]:
        compare(session, "zor2remap", session.images([(name, content)]), 1)


def case_mismatch(session):
    triples = browser.stated_bytes(session.args.stated_bytes, "zor2remap_program_disk_bytes")
    for index in (0, len(triples) - 1):
        compare(session, "zor2remap", zor2_image(session, "Zor2Prog.dsk", wrong_at=triples[index][0]), 1)


def case_bit_stream(session):
    """Bit-stream images: whole ones in both versions, and one whose checksum
    no longer holds."""
    samples = [path for path in form_sample_images(session) if path.suffix == ".woz"]
    check(len(samples) >= 2, "form_samples wrote fewer than two bit-stream images")
    for sample in samples:
        compare(session, "zor2remap", [sample], 0)
    damaged = bytearray(samples[0].read_bytes())
    damaged[len(damaged) // 2] ^= 0x01
    compare(session, "zor2remap", session.images([("damaged.woz", bytes(damaged))]), 1)


def case_program_disk_fails(session):
    """No player disk is read after the program disk failed."""
    for changes in ({"program_size": 1000}, {"program_wrong_at": 0x0A104}):
        program, player = zor1_images(session, **changes)
        lines, files = compare(session, "zor1remap", [program, player], 1)
        check(not any(player.name in line for line in lines) and not files,
              "zor1remap went on to the player disk")


def case_player_disk_fails(session):
    """The program disk's output stays when the player disk fails."""
    program, player = zor1_images(session, player_wrong_at=0x13BFA)
    lines, files = compare(session, "zor1remap", [program, player], 1)
    check(list(files) == ["zor1Mater.NEW.dsk"], f"the program disk's output is not offered: {files}")


def case_controls(session):
    """Every control has a label and the keyboard alone patches, a file
    dropped onto a chooser is taken, and the page fits a phone's width."""
    session.driver.quit()
    session.open_page(width=360, height=740)
    unlabelled = session.script("""
        return [...document.querySelectorAll('input, button')]
            .filter(control => control.labels.length === 0 && control.textContent.trim() === '')
            .map(control => control.id);""")
    check(not unlabelled, f"controls without a label: {unlabelled}")
    unfocusable = session.script("""
        return [...document.querySelectorAll('input, button, pre')]
            .filter(control => control.tabIndex < 0).map(control => control.id);""")
    check(not unfocusable, f"controls that the keyboard cannot reach: {unfocusable}")
    program = zor2_image(session, "Zor2Prog.dsk")[0]
    session.driver.find_element("id", "zor2-program-disk").send_keys(str(program))
    # From the top of the page, Tab goes through the controls in order and
    # Enter on the Patch button presses it.
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    session.script("document.activeElement.blur()")
    order = []
    while len(order) < 10 and (not order or order[-1] != "zor2-patch"):
        ActionChains(session.driver).send_keys(Keys.TAB).perform()
        order.append(session.script("return document.activeElement.id"))
    expected = ["zor1-program-disk", "zor1-player-disk", "zor1-log", "zor2-program-disk",
                "zor2-patch"]
    check(order == expected, f"Tab goes through {order}, not {expected}")
    ActionChains(session.driver).send_keys(Keys.ENTER).perform()
    session.wait(lambda: session.script(
        "return document.getElementById('zor2-log').textContent").endswith("completed\n"),
        "Enter on zor2-patch did not patch")
    # A file dropped onto a chooser is taken as if chosen.
    dropped = session.script("""
        const chooser = document.getElementById('zor1-player-disk').closest('.chooser');
        const files = new DataTransfer();
        files.items.add(new File([new Uint8Array(4)], 'dropped.dsk'));
        chooser.dispatchEvent(new DragEvent('drop', {dataTransfer: files, bubbles: true, cancelable: true}));
        const chosen = document.getElementById('zor1-player-disk').files;
        return chosen.length === 1 ? chosen[0].name : null;""")
    check(dropped == "dropped.dsk", f"a file dropped onto a chooser was not taken: {dropped!r}")
    overflow = session.script(
        "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
    check(overflow <= 0, f"at 360 pixels wide the page scrolls sideways by {overflow} pixels")


CASES = {name[len("case_"):]: function for name, function in globals().items()
         if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--page", required=True)
    parser.add_argument("--zor1remap", required=True)
    parser.add_argument("--zor2remap", required=True)
    parser.add_argument("--form-samples", required=True)
    parser.add_argument("--stated-bytes", required=True)
    args = parser.parse_args()
    # The programs run in folders of their own.
    for program in ("zor1remap", "zor2remap", "form_samples"):
        setattr(args, program, str(Path(getattr(args, program)).resolve()))
    if not Path(args.page).is_file():
        browser.skip(f"no page at {args.page} (build it with the web preset)")
    with tempfile.TemporaryDirectory(prefix="zor-web-") as work:
        session = Session(args, Path(work))
        try:
            session.open_page()
            CASES[args.case](session)
            check_requests_and_console(session)
        except Failure as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            return 1
        finally:
            if session.driver is not None:
                session.driver.quit()
    print(f"{args.case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
