"""What the page's tests and its screenshot share: skipping, a headless
Chromium driven by Selenium, and (for the screenshot) synthetic disk images
made from the bytes that the tests' support header states for each tool.

Debian's Selenium (python3-selenium) is installed for /usr/bin/python3, which
may not be the first python3 on PATH; CTest runs these scripts with it."""

import importlib.util
import os
import re
import shutil
import sys
from pathlib import Path

SKIPPED = 77

# The length of every raw image, stated here on its own.
IMAGE_SIZE = 143360


def skip(reason):
    """Ends the script as skipped (status 77, which CTest counts as skipped),
    or as failed when ZOR_WEB_TESTS_REQUIRED is set, as it is in CI."""
    if os.environ.get("ZOR_WEB_TESTS_REQUIRED"):
        sys.exit(f"cannot run: {reason} (and ZOR_WEB_TESTS_REQUIRED is set)")
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)


def selenium_missing():
    """What to install for Selenium, or None."""
    if importlib.util.find_spec("selenium") is None:
        return f"Selenium is not installed for {sys.executable} (Debian: python3-selenium)"
    return None


def chromium_missing():
    """What to install for the Chromium driver, or None."""
    if selenium_missing():
        return selenium_missing()
    if chromium_program() is None:
        return "no Chromium (Debian: chromium)"
    if shutil.which("chromedriver") is None:
        return "no chromedriver (Debian: chromium-driver)"
    return None


def chromium_program():
    return next(filter(None, map(shutil.which, ["chromium", "chromium-browser"])), None)


def start_browser(width=1000, height=900):
    """A headless Chromium showing nothing yet. Skips the script when
    Selenium, Chromium or its driver is missing."""
    missing = chromium_missing()
    if missing:
        skip(missing)
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = chromium_program()
    options.add_argument("--headless=new")
    options.add_argument(f"--window-size={width},{height}")
    options.add_argument("--disable-dev-shm-usage")
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to start as root.
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def stated_bytes(header, array):
    """The (offset, before, after) triples of `array` in the tests' support
    header expected_tables.hpp."""
    text = Path(header).read_text()
    body = re.search(r"\b" + re.escape(array) + r"\[\]\s*=\s*\{(.*?)\};", text, re.S)
    if body is None:
        sys.exit(f"{header} states no {array}")
    triples = [tuple(int(value, 16) for value in match)
               for match in re.findall(r"\{0x([0-9A-Fa-f]+), 0x([0-9A-Fa-f]+), 0x([0-9A-Fa-f]+)\}",
                                       body.group(1))]
    if not triples:
        sys.exit(f"{header}: {array} is empty")
    return triples


def raw_image(triples, wrong_at=None):
    """A raw image of IMAGE_SIZE bytes in order A, which the tables' offsets
    address directly: a filler pattern with each stated byte set to its value
    before the patch, and the byte at `wrong_at` set to another value."""
    image = bytearray((offset * 7 + 0x5A) & 0x7F for offset in range(IMAGE_SIZE))
    for offset, before, _ in triples:
        image[offset] = before
    if wrong_at is not None:
        image[wrong_at] ^= 0xFF
    return bytes(image)
