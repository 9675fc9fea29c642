#!/usr/bin/env python3
"""Makes the README's picture of the page: the page after patching synthetic
images with both tools, in headless Chromium, saved as a PNG. Run it again
whenever the page changes:

  /usr/bin/python3 tests/web/screenshot.py [--page build/web/zorremap.html]
                                           [--output docs/web-page.png]"""

import argparse
import sys
import tempfile
import time
from pathlib import Path

import browser

SOURCE = Path(__file__).resolve().parents[2]
STATED_BYTES = SOURCE / "tests/support/expected_tables.hpp"
WIDTH = 820


def wait(condition, what):
    deadline = time.monotonic() + 30
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"the page {what}")
        time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", default=str(SOURCE / "build/web/zorremap.html"))
    parser.add_argument("--output", default=str(SOURCE / "docs/web-page.png"))
    args = parser.parse_args()
    if not Path(args.page).is_file():
        sys.exit(f"no page at {args.page}: build it first (cmake --preset web && "
                 "cmake --build --preset web)")
    with tempfile.TemporaryDirectory(prefix="zor-screenshot-") as folder:
        images = {
            "zor1-program-disk": ("zor1Mater.dsk", "zor1remap_program_disk_bytes"),
            "zor1-player-disk": ("zor1player.dsk", "zor1remap_player_disk_bytes"),
            "zor2-program-disk": ("Zor2Prog.dsk", "zor2remap_program_disk_bytes"),
        }
        driver = browser.start_browser(WIDTH, 900)
        try:
            driver.get(Path(args.page).resolve().as_uri())
            wait(lambda: driver.execute_script(
                "return document.getElementById('status').textContent") == "",
                "did not load its patcher")
            for input_id, (name, array) in images.items():
                path = Path(folder) / name
                path.write_bytes(browser.raw_image(browser.stated_bytes(STATED_BYTES, array)))
                driver.find_element("id", input_id).send_keys(str(path))
            for prefix in ("zor1", "zor2"):
                driver.find_element("id", f"{prefix}-patch").click()
                wait(lambda: driver.execute_script(
                    f"return document.getElementById('{prefix}-log').textContent")
                    .endswith("completed\n"), f"did not patch with {prefix}remap")
            # The whole page in one picture, with nothing focused.
            driver.execute_script("document.activeElement.blur()")
            height = driver.execute_script("return document.documentElement.scrollHeight")
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": WIDTH, "height": height, "deviceScaleFactor": 1, "mobile": False})
            driver.save_screenshot(args.output)
        finally:
            driver.quit()
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
