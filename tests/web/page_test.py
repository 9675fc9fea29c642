#!/usr/bin/env python3
"""The page (zorremap.html) in one browser engine, loaded from file://, case
by case from the table tests/web/cases.json: it chooses (or drops) the case's
files, presses Patch and compares the log and the bytes behind each output's
link, line for line and byte for byte, with what the console programs print
and write for the same files. After every case the page may have asked for
nothing but itself and the data: and blob: addresses it makes, its policy
refused nothing, and it showed no error.

  page_test.py --engine chromium|webkit|firefox [--case NAME]... --page HTML
               --zor1remap PROGRAM --zor2remap PROGRAM --form-samples PROGRAM

chromium and webkit are driven here through Selenium (WebKitGTK's MiniBrowser
under xvfb-run); firefox by tests/web/firefox/driver.mjs, puppeteer-core over
WebDriver BiDi. Exits 77 (skipped) with one line saying what to install when
the page, the engine or its driver is missing, unless ZOR_WEB_TESTS_REQUIRED
is set."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import browser
import cases

HERE = Path(__file__).resolve().parent
IN_PAGE = (HERE / "in_page.js").read_text()
# Debian installs WebKitGTK's browser for its driver under the machine's
# library folder.
WEBKIT_BROWSERS = sorted(Path("/usr/lib").glob("*/webkit2gtk-4.*/MiniBrowser"))
# Bounds of every wait, in seconds: loading the page, a Patch to finish, and
# one call into the page.
LOAD_SECONDS = 10
PATCH_SECONDS = 5
SCRIPT_SECONDS = 20
# A Firefox run as a whole: its start, and every case.
FIREFOX_SECONDS = 540


def webkit_missing():
    """What to install for the WebKitGTK driver, or None."""
    if browser.selenium_missing():
        return browser.selenium_missing()
    if shutil.which("WebKitWebDriver") is None:
        return "no WebKitWebDriver (Debian: webkit2gtk-driver)"
    if not WEBKIT_BROWSERS:
        return "no /usr/lib/*/webkit2gtk-4.*/MiniBrowser (Debian: webkit2gtk-driver)"
    if not os.environ.get("ZOR_WEB_UNDER_XVFB") and shutil.which("xvfb-run") is None:
        return "no xvfb-run (Debian: xvfb and xauth)"
    return None


def firefox_missing():
    """What to install for the Firefox driver, or None."""
    if shutil.which("firefox-esr") is None:
        return "no firefox-esr (Debian: firefox-esr)"
    if shutil.which("node") is None:
        return "no node (Debian: nodejs)"
    if not (HERE / "firefox/node_modules/puppeteer-core").is_dir():
        return f"no puppeteer-core (run npm ci in {HERE / 'firefox'})"
    return None


class SeleniumPage:
    """The page in Chromium or WebKitGTK through Selenium: what the cases
    need of a driver."""

    def __init__(self, engine):
        if engine == "chromium":
            self.driver = browser.start_browser()
            self.version = "Chromium " + self.driver.capabilities["browserVersion"]
        else:
            self.driver = start_webkit()
            self.version = "WebKitGTK " + self.driver.capabilities["browserVersion"]
        self.driver.set_script_timeout(SCRIPT_SECONDS)

    def call(self, method, *arguments):
        """Calls the method of in_page.js in the page: what it resolves to."""
        outcome = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const values = [...arguments].slice(0, -1);"
            f"const checks = {IN_PAGE};"
            f"Promise.resolve().then(() => checks.{method}(...values))"
            ".then((value) => done({value}), (error) => done({error: String(error)}));",
            *arguments)
        if "error" in outcome:
            raise CaseFailure(outcome["error"])
        return outcome["value"]

    def open(self, uri, width):
        self.driver.set_window_size(width, 900)
        self.driver.get(uri)

    def choose(self, input_id, path):
        self.driver.find_element("id", input_id).send_keys(path)

    def press_key(self, key):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        ActionChains(self.driver).send_keys(getattr(Keys, key.upper())).perform()

    def quit(self):
        self.driver.quit()


def start_webkit():
    from selenium import webdriver
    from selenium.webdriver.webkitgtk.options import Options
    options = Options()
    options.binary_location = str(WEBKIT_BROWSERS[-1])
    options.add_argument("--automation")
    # Debian's Selenium 4.8 takes the driver's path itself; later ones a
    # Service.
    try:
        from selenium.webdriver.webkitgtk.service import Service
        return webdriver.WebKitGTK(service=Service(shutil.which("WebKitWebDriver")),
                                   options=options)
    except TypeError:
        return webdriver.WebKitGTK(executable_path=shutil.which("WebKitWebDriver"),
                                   options=options)


class CaseFailure(Exception):
    pass


def run_case(page, case, uri):
    """Runs `case` in a freshly loaded page: its failures, empty when it
    passed."""
    page.open(case["uri"], case["width"])
    if case["uri"] != uri:
        return (page.call("stopped", LOAD_SECONDS, case["says"], case["never"])
                + page.call("requests", case["uri"], case["page_errors"]))
    failures = page.call("start", LOAD_SECONDS)
    for choice in case["choices"]:
        if choice["by"] == "page":
            failures += page.call("dropFiles", choice["on"], choice["files"])
            failures += page.call("placed", choice["placed"], case["notes"], PATCH_SECONDS)
        elif choice["by"] == "drop":
            failures += page.call("drop", choice["input"], choice["name"], choice["bytes"])
        else:
            page.choose(choice["input"], choice["path"])
        if choice["remove"]:
            Path(choice["path"]).unlink()
        for prefix, state in {state[0]: state for state in choice["states"]}.items():
            failures += page.call("patchState", prefix, state[1], state[2])
    if failures:
        return failures
    if case["keyboard"]:
        failures += press_by_keyboard(page, case["keyboard"]["tab_order"])
        if failures:
            return failures
        failures += page.call("compare", case["expected"], PATCH_SECONDS)
        # Patch keeps the keyboard's focus through its run.
        if page.call("focused") != case["keyboard"]["tab_order"][-1]:
            failures.append(f"after the run the focus is on {page.call('focused')!r}, not "
                            f"{case['keyboard']['tab_order'][-1]}")
    else:
        for group in case["presses"]:
            page.call("press", group)
            failures += page.call("compare", {prefix: case["expected"][prefix] for prefix in group},
                                  PATCH_SECONDS)
    during = case["drop_during_run"]
    if during:
        failures += page.call("dropDuringRun", during["prefix"], during["input"], during["name"],
                              during["bytes"], PATCH_SECONDS)
        failures += page.call("fresh", during["prefix"], [])
    offered = {prefix: page.call("offered", prefix) for prefix in case["fresh"]}
    for step in case["then"]:
        if "clear" in step:
            page.call("clear", step["clear"])
        else:
            page.choose(step["choose"], step["path"])
    for prefix in case["fresh"]:
        failures += page.call("fresh", prefix, offered[prefix])
    failures += page.call("pageChecks", case["checks"], case["width"], case["policy"])
    failures += page.call("requests", uri, case["page_errors"])
    return failures


def press_by_keyboard(page, tab_order):
    """From the top of the page, Tab through `tab_order`, then Enter."""
    page.call("blur")
    order = []
    while len(order) < len(tab_order) + 3 and order[-1:] != tab_order[-1:]:
        page.press_key("tab")
        order.append(page.call("focused"))
    if order != tab_order:
        return [f"Tab goes through {json.dumps(order)}, not {json.dumps(tab_order)}"]
    page.press_key("enter")
    return []


def run_selenium(engine, prepared, uri):
    """Runs every prepared case in `engine`: the process's status."""
    try:
        page = SeleniumPage(engine)
    except Exception as error:  # Selenium's own, of a driver or browser that did not start.
        print(f"FAILED {engine}: the browser did not start: {type(error).__name__}: {error}",
              file=sys.stderr)
        return 1
    passed = skipped = 0
    failed = []
    try:
        for case in prepared:
            reason = case["not_in"].get(engine)
            if reason:
                print(f"{engine}: {case['name']}: skipped: {reason}")
                skipped += 1
                continue
            started = time.monotonic()
            try:
                failures = run_case(page, case, uri)
            except CaseFailure as failure:
                failures = [str(failure)]
            except Exception as error:  # A driver's time-out or lost browser.
                failures = [f"{type(error).__name__}: {error}".strip()]
            seconds = time.monotonic() - started
            if failures:
                failed.append(case["name"])
                print(f"FAILED {engine}: {case['name']}:\n  " + "\n  ".join(failures),
                      file=sys.stderr)
            else:
                passed += 1
                print(f"{engine}: {case['name']}: passed ({seconds:.1f} s)")
    finally:
        page.quit()
    return summary(engine, page.version, passed, skipped, failed)


def summary(engine, version, passed, skipped, failed):
    print(f"{engine} ({version}): {passed} of {passed + skipped + len(failed)} cases passed"
          + (f", {skipped} skipped" if skipped else "")
          + (f"; failed: {' '.join(failed)}" if failed else ""))
    return 1 if failed else 0


def run_firefox(prepared, uri, work):
    table = work / "prepared.json"
    table.write_text(json.dumps({
        "browser": shutil.which("firefox-esr"), "page": uri, "inPage": IN_PAGE, "cases": prepared,
        "seconds": {"load": LOAD_SECONDS, "patch": PATCH_SECONDS, "script": SCRIPT_SECONDS}}))
    environment = dict(os.environ, PUPPETEER_SKIP_DOWNLOAD="1")
    try:
        return subprocess.run(["node", str(HERE / "firefox/driver.mjs"), str(table)],
                              env=environment, timeout=FIREFOX_SECONDS).returncode
    except subprocess.TimeoutExpired:
        print(f"FAILED firefox: the driver did not end within {FIREFOX_SECONDS} s", file=sys.stderr)
        return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--engine", required=True, choices=["chromium", "webkit", "firefox"])
    parser.add_argument("--case", action="append", default=[],
                        help="a case of the table to run (every case without it)")
    parser.add_argument("--table", default=str(HERE / "cases.json"))
    parser.add_argument("--page", required=True)
    parser.add_argument("--zor1remap", required=True)
    parser.add_argument("--zor2remap", required=True)
    parser.add_argument("--form-samples", required=True)
    args = parser.parse_args()
    if not Path(args.page).is_file():
        browser.skip(f"no page at {args.page} (build it with the web preset)")
    missing = {"chromium": browser.chromium_missing, "webkit": webkit_missing,
               "firefox": firefox_missing}[args.engine]()
    if missing:
        browser.skip(f"{args.engine}: {missing}")
    if args.engine == "webkit" and not os.environ.get("ZOR_WEB_UNDER_XVFB"):
        # WebKitGTK's MiniBrowser needs a display: a virtual one of its own.
        os.environ["ZOR_WEB_UNDER_XVFB"] = "1"
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
                               sys.executable, *sys.argv])
    programs = {name: str(Path(getattr(args, name)).resolve())
                for name in ("zor1remap", "zor2remap", "form_samples")}
    uri = Path(args.page).resolve().as_uri()
    with tempfile.TemporaryDirectory(prefix="zor-web-") as work:
        try:
            prepared = cases.prepare(args.table, args.case, Path(work), programs, uri)
        except cases.TableError as error:
            print(f"FAILED: the table: {error}", file=sys.stderr)
            return 1
        if args.engine == "firefox":
            return run_firefox(prepared, uri, Path(work))
        return run_selenium(args.engine, prepared, uri)


if __name__ == "__main__":
    sys.exit(main())
