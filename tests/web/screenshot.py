#!/usr/bin/env python3
"""Makes pictures of the page in headless Chromium, from synthetic images:
before a run, after a run that patched with both tools, and after runs that
failed (zor1remap on its player disk, zor2remap on its one disk); each at a
desktop's and a phone's width, in the light and the dark scheme. One of them
(after success, desktop, light) is the README's picture. Run it again
whenever the page changes:

  /usr/bin/python3 tests/web/screenshot.py [--page build/web/zorremap.html]
      [--folder build/web/screenshots] [--readme-picture docs/web-page.png]

The pictures are named STATE-SIZE-SCHEME.png (as after-success-desktop-
light.png) in the folder."""

import argparse
import shutil
import sys
import tempfile
import time
from pathlib import Path

import browser

SOURCE = Path(__file__).resolve().parents[2]
STATED_BYTES = SOURCE / "tests/support/expected_tables.hpp"
SIZES = {"desktop": 820, "phone": 360}
SCHEMES = ["light", "dark"]
# Each input's file: its name, the array of the bytes its table states, and
# for the failed runs the offset of a stated byte to change.
IMAGES = {
    "zor1-program-disk": ("zor1Mater.dsk", "zor1remap_program_disk_bytes", None),
    "zor1-player-disk": ("zor1player.dsk", "zor1remap_player_disk_bytes", 0),
    "zor2-program-disk": ("Zor2Prog.dsk", "zor2remap_program_disk_bytes", 0),
}
README_PICTURE = "after-success-desktop-light.png"


def wait(condition, what):
    deadline = time.monotonic() + 30
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"the page {what}")
        time.sleep(0.05)


def write_images(folder, failing):
    """The images of every input, written into `folder`: the paths by input.
    With `failing`, a stated byte of those that have one is changed."""
    paths = {}
    for input_id, (name, array, wrong) in IMAGES.items():
        triples = browser.stated_bytes(STATED_BYTES, array)
        wrong_at = triples[wrong][0] if failing and wrong is not None else None
        path = folder / name
        path.write_bytes(browser.raw_image(triples, wrong_at))
        paths[input_id] = path
    return paths


def show(driver, page, width, scheme, paths):
    """The page at `width` in `scheme`, with `paths` chosen (none: nothing)
    and, when chosen, both tools run."""
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
        "features": [{"name": "prefers-color-scheme", "value": scheme}]})
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": 900, "deviceScaleFactor": 1, "mobile": width < 600})
    driver.get(page)
    wait(lambda: driver.execute_script(
        "return document.getElementById('status').textContent") == "",
        "did not load its patcher")
    if paths is None:
        return
    for input_id, path in paths.items():
        driver.find_element("id", input_id).send_keys(str(path))
    for prefix in ("zor1", "zor2"):
        driver.find_element("id", f"{prefix}-patch").click()
        wait(lambda: driver.execute_script(
            f"return document.getElementById('{prefix}-status').textContent") != "",
            f"did not end the run of {prefix}remap")


def save_whole_page(driver, width, path):
    """The whole page in one picture, with nothing focused."""
    driver.execute_script("document.activeElement.blur()")
    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
    driver.save_screenshot(str(path))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", default=str(SOURCE / "build/web/zorremap.html"))
    parser.add_argument("--folder", default=str(SOURCE / "build/web/screenshots"))
    parser.add_argument("--readme-picture", default=str(SOURCE / "docs/web-page.png"))
    args = parser.parse_args()
    if not Path(args.page).is_file():
        sys.exit(f"no page at {args.page}: build it first (cmake --preset web && "
                 "cmake --build --preset web)")
    folder = Path(args.folder)
    folder.mkdir(parents=True, exist_ok=True)
    page = Path(args.page).resolve().as_uri()
    with tempfile.TemporaryDirectory(prefix="zor-screenshot-") as work:
        states = {"before-a-run": None}
        for state, failing in (("after-success", False), ("after-failure", True)):
            images = Path(work) / state
            images.mkdir()
            states[state] = write_images(images, failing)
        driver = browser.start_browser(SIZES["desktop"], 900)
        try:
            for state, paths in states.items():
                for size, width in SIZES.items():
                    for scheme in SCHEMES:
                        show(driver, page, width, scheme, paths)
                        save_whole_page(driver, width, folder / f"{state}-{size}-{scheme}.png")
        finally:
            driver.quit()
    shutil.copyfile(folder / README_PICTURE, args.readme_picture)
    print(f"wrote {len(states) * len(SIZES) * len(SCHEMES)} pictures in {folder}, and "
          f"{args.readme_picture} ({README_PICTURE})")


if __name__ == "__main__":
    main()
