#!/usr/bin/env python3
"""The proof page of a file with more inks than get pictures of their own
(CMYK + 17 spots), in Debian's chromium through selenium: it loads without
console errors, each separation view shows that ink's film exactly, the
whole job's plate sets are tiffproof's pictures, a single ink is computed
and labelled approximate, and the legend says why.
Usage: proof_page_inks_test.py TIFFPROOF MAKE_SAMPLE WORKDIR
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
from browser_session import console_errors, open_page, start_browser

TIFFPROOF, MAKE_SAMPLE, WORK = sys.argv[1:4]
CMYK_ICC = "/usr/share/color/icc/ghostscript/default_cmyk.icc"
SPOTS = 17
INKS = 4 + SPOTS


def run(*args):
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("%s failed:\n%s%s" % (" ".join(args), result.stdout, result.stderr))


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


os.makedirs(WORK, exist_ok=True)
sheet = os.path.join(WORK, "inks.tif")
page = os.path.join(WORK, "inks.html")
run(MAKE_SAMPLE, sheet, "48", "32", str(INKS), "8")
labs = ";".join("%d,%d,%d" % (30 + 3 * s, 40 - 5 * s, 5 * s - 40) for s in range(SPOTS))
run(TIFFPROOF, "-i", sheet, "-s", CMYK_ICC, "--spot-lab", labs, "--size", "48", "--proof", page)

# The canvas shown, and a picture of the page's own data decoded apart, as RGBA.
VIEW = ("const c = document.getElementById('view');"
        "return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);")
DECODED = """
const done = arguments[arguments.length - 1];
const D = JSON.parse(document.getElementById("proof-data").textContent);
const img = new Image();
img.src = arguments[0] === "film" ? D.inks[arguments[1]].coverage : D.pictures[arguments[1]];
img.decode().then(() => {
  const c = document.createElement("canvas");
  c.width = img.naturalWidth; c.height = img.naturalHeight;
  const ctx = c.getContext("2d");
  ctx.drawImage(img, 0, 0);
  done(Array.from(ctx.getImageData(0, 0, c.width, c.height).data));
});
"""

driver = start_browser()
try:
    check(open_page(driver, page), "page ready")

    for i in (0, 3, 4, INKS - 1):
        driver.find_element("id", "view-sep-%d" % i).click()
        check(driver.execute_script(VIEW) == driver.execute_async_script(DECODED, "film", i),
              "separation %d shows its film" % i)
    driver.find_element("id", "view-print").click()

    def set_plates(on):
        for i in range(INKS):
            box = driver.find_element("id", "plate-%d" % i)
            if box.is_selected() != (i in on):
                driver.find_element("css selector", "label:has(#plate-%d)" % i).click()

    approx = lambda: driver.find_element("id", "approx").is_displayed()
    for key, on in (("process", {0, 1, 2, 3}), ("none", set()), ("all", set(range(INKS)))):
        set_plates(on)
        check(not approx() and driver.execute_script(VIEW) == driver.execute_async_script(DECODED, "picture", key),
              "plates %s show tiffproof's picture" % key)
    for on in ({5}, set(range(INKS)) - {5}):
        set_plates(on)
        check(approx() and "近似" in driver.find_element("id", "platenote").text,
              "%d plates computed by the page, labelled approximate" % len(on))
        check(any(driver.execute_script(VIEW)[3::4]), "%d plates drawn" % len(on))

    legend = driver.find_element("id", "legendbox").text
    check("输入有 %d 个油墨，多于 16 个时不逐一计算" % INKS in legend, "the legend says why")
    errors = console_errors(driver)
    check(not errors, "no console error: %s" % errors[:3])
finally:
    driver.quit()

if failures:
    sys.exit("%d check(s) failed" % len(failures))
print("proof page of many inks: all checks passed")
