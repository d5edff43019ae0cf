#!/usr/bin/env python3
"""The proof page in a real browser (Debian's chromium through selenium).

A generated CMYK + 2 spot sheet with known patches is made into a page; the
page must load without console errors or network requests, show for each
plate switch exactly the PNG tiffproof writes for that plate set, read the
patches' ink under the pointer, and mark exactly the pixels whose largest
total ink is above the threshold. Usage: proof_page_test.py TIFFPROOF WORKDIR
[SCREENSHOT.png]
"""
import base64
import concurrent.futures
import json
import os
import re
import struct
import subprocess
import sys
import zlib

sys.dont_write_bytecode = True  # nothing written beside the sources
from browser_session import console_errors, open_page, start_browser

TIFFPROOF, WORK = sys.argv[1], sys.argv[2]
SCREENSHOT = sys.argv[3] if len(sys.argv) > 3 else None
CMYK_ICC = "/usr/share/color/icc/ghostscript/default_cmyk.icc"
SPOT_LAB = "50,70,55;60,-40,-40"
W, H = 240, 160  # source; the preview is exactly half (2 x 2 footprints)
PW, PH = 120, 80

# Source pixels: C, M, Y, K, spot 1, spot 2 as coverage 0..255.
sheet = [[(0, 0, 0, 0, 0, 0) for _ in range(W)] for _ in range(H)]


def fill(x0, y0, x1, y1, pixel):
    for y in range(y0, y1):
        for x in range(x0, x1):
            sheet[y][x] = pixel(x, y) if callable(pixel) else pixel


PATCHES = {  # name: (box, pixel, expected readings by ink index, percent)
    "C50": ((0, 0, 40, 40), (128, 0, 0, 0, 0, 0), {0: 50, 1: 0, 2: 0, 3: 0, 4: 0, 5: 0}),
    "M100": ((40, 0, 80, 40), (0, 255, 0, 0, 0, 0), {0: 0, 1: 100, 2: 0, 3: 0}),
    "S70K40": ((80, 0, 120, 40), (0, 0, 0, 102, 179, 0), {3: 40, 4: 70, 5: 0}),
    "REG400": ((120, 0, 160, 40), (255, 255, 255, 255, 0, 0), {0: 100, 1: 100, 2: 100, 3: 100}),
    "S2": ((160, 0, 200, 40), (0, 0, 0, 0, 0, 255), {4: 0, 5: 100}),
}
for box, pixel, _ in PATCHES.values():
    fill(*box, pixel)
# 320 % and 280 % in a checker: the mean is 300 %, the largest total 320 %.
fill(0, 40, 80, 80, lambda x, y: (255, 255, 153, 153, 0, 0) if (x + y) % 2 else (255, 255, 102, 102, 0, 0))
# Exactly 300 %: not above it.
fill(80, 40, 160, 80, (255, 255, 255, 0, 0, 0))
# 250 % of process ink and 60 % of spot: 310 %, above only with the spot.
fill(160, 40, 240, 80, (255, 255, 0, 127, 153, 0))
# A ramp of everything, so neighbouring footprints differ.
fill(0, 80, 240, 160, lambda x, y: (x, (y * 3) % 256, (x * y) % 256, (x + y) % 256, (x * 7) % 256, (y * 5) % 256))


def write_tiff(path, spots=2):
    """Uncompressed, contiguous, Separated with InkSet CMYK, the first spots
    spot samples stored as Photoshop stores them (0 = full ink)."""
    data = bytearray()
    for row in sheet:
        for c, m, y, k, s1, s2 in row:
            data += bytes((c, m, y, k, 255 - s1, 255 - s2)[:4 + spots])
    entries = []

    def tag(code, kind, values):
        entries.append((code, kind, values))

    spp = 4 + spots
    header = 8
    tags_count = 13 if spots else 12
    ifd_size = 2 + tags_count * 12 + 4
    extra_at = header + ifd_size
    bits_at = extra_at
    extra = struct.pack("<%dH" % spp, *([8] * spp))
    res_at = bits_at + len(extra)
    extra += struct.pack("<4I", 72, 1, 72, 1)
    data_at = res_at + 16
    tag(256, 4, [W])
    tag(257, 4, [H])
    tag(258, 3, bits_at)  # offset to six 8s
    tag(259, 3, [1])
    tag(262, 3, [5])
    tag(273, 4, [data_at])
    tag(277, 3, [spp])
    tag(278, 4, [H])
    tag(279, 4, [len(data)])
    tag(282, 5, res_at)
    tag(283, 5, res_at + 8)
    tag(332, 3, [1])
    if spots:
        tag(338, 3, [0] * spots)
    assert len(entries) == tags_count
    out = bytearray(b"II*\0" + struct.pack("<I", header))
    out += struct.pack("<H", tags_count)
    for code, kind, values in entries:
        if isinstance(values, int):  # an offset to values stored after the directory
            count = spp if code == 258 else 1
            out += struct.pack("<HHII", code, kind, count, values)
        elif kind == 3:
            packed = struct.pack("<%dH" % len(values), *values).ljust(4, b"\0")
            out += struct.pack("<HHI", code, kind, len(values)) + packed
        else:
            out += struct.pack("<HHII", code, kind, len(values), values[0])
    out += struct.pack("<I", 0)
    out += extra
    assert len(out) == data_at
    out += data
    with open(path, "wb") as f:
        f.write(out)


def read_png(path):
    """The RGB samples of an 8-bit, non-interlaced PNG (RGB, RGBA or gray)."""
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(blob):
        length, kind = struct.unpack(">I4s", blob[at:at + 8])
        body = blob[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and interlace == 0
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    n = {0: 1, 2: 3, 6: 4}[colour]
    raw = zlib.decompress(idat)
    stride = width * n
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - n] if i >= n else 0
            b, c = prev[i], prev[i - n] if i >= n else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    rgb = []
    for line in rows:
        for x in range(width):
            px = line[x * n:(x + 1) * n]
            rgb.append(tuple(px[:3]) if n >= 3 else (px[0],) * 3)
    return width, height, rgb


def srgb_to_lab(rgb):
    """8-bit sRGB (IEC 61966-2-1, the display profile tiffproof uses by
    default) to CIELAB under D65, by the plain formulas."""
    lin = [v / 255 / 12.92 if v <= 10 else ((v / 255 + 0.055) / 1.055) ** 2.4 for v in rgb]
    x = 0.4124564 * lin[0] + 0.3575761 * lin[1] + 0.1804375 * lin[2]
    y = 0.2126729 * lin[0] + 0.7151522 * lin[1] + 0.0721750 * lin[2]
    z = 0.0193339 * lin[0] + 0.1191920 * lin[1] + 0.9503041 * lin[2]

    def f(t):
        return t ** (1 / 3) if t > 216 / 24389 else (24389 / 27 * t + 16) / 116

    fx, fy, fz = f(x / 0.95047), f(y / 1.0), f(z / 1.08883)
    return 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)


def ciede2000(lab1, lab2):
    """CIEDE2000 colour difference (Sharma, Wu and Dalal's formulation), kL = kC = kH = 1."""
    from math import atan2, cos, degrees, exp, hypot, radians, sin, sqrt
    L1, a1, b1 = lab1
    L2, a2, b2 = lab2
    cbar = (hypot(a1, b1) + hypot(a2, b2)) / 2
    g = 0.5 * (1 - sqrt(cbar ** 7 / (cbar ** 7 + 25 ** 7)))
    a1p, a2p = a1 * (1 + g), a2 * (1 + g)
    c1p, c2p = hypot(a1p, b1), hypot(a2p, b2)
    h1p = degrees(atan2(b1, a1p)) % 360 if c1p else 0
    h2p = degrees(atan2(b2, a2p)) % 360 if c2p else 0
    dl, dc = L2 - L1, c2p - c1p
    dh = 0
    if c1p * c2p:
        dh = h2p - h1p
        if dh > 180:
            dh -= 360
        elif dh < -180:
            dh += 360
    dH = 2 * sqrt(c1p * c2p) * sin(radians(dh / 2))
    lbar, cbarp = (L1 + L2) / 2, (c1p + c2p) / 2
    hbar = h1p + h2p
    if c1p * c2p:
        if abs(h1p - h2p) <= 180:
            hbar = (h1p + h2p) / 2
        else:
            hbar = (h1p + h2p + 360) / 2 if h1p + h2p < 360 else (h1p + h2p - 360) / 2
    t = (1 - 0.17 * cos(radians(hbar - 30)) + 0.24 * cos(radians(2 * hbar)) + 0.32 * cos(radians(3 * hbar + 6))
         - 0.20 * cos(radians(4 * hbar - 63)))
    sl = 1 + 0.015 * (lbar - 50) ** 2 / sqrt(20 + (lbar - 50) ** 2)
    sc, sh = 1 + 0.045 * cbarp, 1 + 0.015 * cbarp * t
    rt = -2 * sqrt(cbarp ** 7 / (cbarp ** 7 + 25 ** 7)) * sin(radians(60 * exp(-(((hbar - 275) / 25) ** 2))))
    return sqrt((dl / sl) ** 2 + (dc / sc) ** 2 + (dH / sh) ** 2 + rt * (dc / sc) * (dH / sh))


def percentile(values, q):
    ordered = sorted(values)
    return ordered[max(0, -(-len(ordered) * q // 100) - 1)]


def run(*args):
    result = subprocess.run([TIFFPROOF, *args], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("tiffproof %s failed:\n%s%s" % (" ".join(args), result.stdout, result.stderr))


def run_all(runs):
    """Independent runs of tiffproof (lists of arguments), side by side."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        for result in [pool.submit(run, *args) for args in runs]:
            result.result()


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


os.makedirs(WORK, exist_ok=True)
sheet_path = os.path.join(WORK, "sheet.tif")
write_tiff(sheet_path)
page_path = os.path.join(WORK, "page.html")
common = ["-i", sheet_path, "-s", CMYK_ICC, "--spot-lab", SPOT_LAB, "--size", str(PW)]
# --resample bilinear for -o: the page's pictures are area-averaged all the same.
run(*common, "--proof", page_path, "-o", os.path.join(WORK, "preview.tif"))

# The PNG tiffproof writes for each plate set the page has.
INKS = 6
plate_sets = {"all": None, "process": "1,2,3,4", "none": "none"}
for i in range(INKS):
    plate_sets["only:%d" % i] = str(i + 1)
    plate_sets["without:%d" % i] = ",".join(str(j + 1) for j in range(INKS) if j != i)
plate_pngs = {key: os.path.join(WORK, "plates-%s.png" % key.replace(":", "-")) for key in plate_sets}
run_all([[*common, "--resample", "area", "-o", plate_pngs[key], *(["--plates", plates] if plates else [])]
         for key, plates in plate_sets.items()])
expected = {key: read_png(out)[2] for key, out in plate_pngs.items()}

html = open(page_path, encoding="utf-8").read()
check(not re.search(r"(src|href)\s*=\s*[\"']?(https?:|//)|url\(\s*[\"']?https?:", html), "no external reference")
check(os.path.getsize(page_path) < 12 * 1024 * 1024, "page under 12 MB")

driver = start_browser()
try:
    check(open_page(driver, page_path), "page ready")

    def view_rgb():
        # The canvas's bytes as base64: a JSON array of them takes the driver
        # several times as long.
        data = base64.b64decode(driver.execute_script(
            "const c = document.getElementById('view');"
            "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
            "let s = ''; for (let i = 0; i < d.length; i += 8192)"
            " s += String.fromCharCode.apply(null, d.subarray(i, i + 8192));"
            "return btoa(s);"))
        return [tuple(data[p * 4:p * 4 + 3]) for p in range(PW * PH)], data[3::4]

    def click_at(x, y):
        """A left click where the operator's pointer would be, as the
        browser's input (what selenium's click sends, without its checks
        between the events)."""
        for kind in ("mousePressed", "mouseReleased"):
            driver.execute_cdp_cmd("Input.dispatchMouseEvent",
                                   {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})

    def plate_boxes(inks):
        """Each plate's box: checked, and its label's centre on screen."""
        return driver.execute_script(
            "return Array.from({length: arguments[0]}, (_, i) => {"
            " const box = document.getElementById('plate-' + i), label = box.closest('label');"
            " label.scrollIntoView({block: 'nearest'}); const r = label.getBoundingClientRect();"
            " return [box.checked, r.left + r.width / 2, r.top + r.height / 2]; });", inks)

    def set_plates(on, inks=INKS):
        # Clicks on the labels of the boxes to change, then the boxes must
        # say exactly the plates asked for.
        for i, (checked, x, y) in enumerate(plate_boxes(inks)):
            if checked != (i in on):
                click_at(x, y)
        got = {i for i, (checked, _, _) in enumerate(plate_boxes(inks)) if checked}
        check(got == set(on), "plate boxes %s after clicking, want %s" % (sorted(got), sorted(on)))

    for key in plate_sets:
        if key == "all":
            on = set(range(INKS))
        elif key == "process":
            on = {0, 1, 2, 3}
        elif key == "none":
            on = set()
        elif key.startswith("only:"):
            on = {int(key[5:])}
        else:
            on = set(range(INKS)) - {int(key[8:])}
        set_plates(on)
        rgb, alpha = view_rgb()
        check(rgb == expected[key] and all(a == 255 for a in alpha), "plates %s show tiffproof's PNG" % key)
    set_plates(set(range(INKS)))
    check(not driver.find_element("id", "approx").is_displayed(), "an exact picture is not labelled approximate")

    def approximations(common_args, inks, sets, name):
        """Plate sets the page has no picture for: it shows an approximation,
        labelled, within CIEDE2000 1.0 of tiffproof's own PNG at the 99th
        percentile of the sheet's pixels."""
        every = []
        outs = [os.path.join(WORK, "%s-approx-%s.png" % (name, "".join(str(i) for i in sorted(on)))) for on in sets]
        run_all([[*common_args, "--resample", "area", "-o", out, "--plates", ",".join(str(i + 1) for i in sorted(on))]
                 for on, out in zip(sets, outs)])
        for on, out in zip(sets, outs):
            exact = read_png(out)[2]
            set_plates(on, inks)
            rgb, alpha = view_rgb()
            label = driver.find_element("id", "approx")
            check(label.is_displayed() and "近似" in label.text and "近似" in driver.find_element("id", "platenote").text,
                  "%s plates %s labelled approximate" % (name, sorted(on)))
            check(all(a == 255 for a in alpha), "%s plates %s drawn" % (name, sorted(on)))
            des = [ciede2000(srgb_to_lab(a), srgb_to_lab(b)) if a != b else 0.0 for a, b in zip(rgb, exact)]
            p50, p99, worst = percentile(des, 50), percentile(des, 99), max(des)
            print("%s plates %s: CIEDE2000 p50 %.3f, p99 %.3f, max %.3f" % (name, sorted(on), p50, p99, worst))
            check(p99 <= 1.0, "%s plates %s: p99 CIEDE2000 %.3f within 1.0" % (name, sorted(on), p99))
            if p99 > 1.0:
                for p in sorted(range(len(des)), key=lambda p: -des[p])[:4]:
                    print("  pixel %d, %d: shown %s, tiffproof %s" % (p % PW, p // PW, rgb[p], exact[p]))
            every += des
        print("%s, all approximated sets: CIEDE2000 p50 %.3f, p99 %.3f, max %.3f over %d pixels" %
              (name, percentile(every, 50), percentile(every, 99), max(every), len(every)))
        set_plates(set(range(inks)), inks)

    approximations(common, INKS, [{0, 1}, {0, 1, 2}, {3, 4}, {0, 4, 5}, {1, 2, 4, 5}, {0, 2, 4}, {2, 3, 4, 5},
                                  {0, 3, 5}, {4, 5}, {0, 1, 4}, {1, 3}, {0, 1, 3}, {1, 2, 3, 4}], "cmyk+2")

    # Densitometer: the pointer over each patch's centre.
    def read_at(px, py):
        rect = driver.execute_script("const r = document.getElementById('view').getBoundingClientRect();"
                                     "return [r.left, r.top, r.width, r.height];")
        x = rect[0] + (px + 0.5) * rect[2] / PW
        y = rect[1] + (py + 0.5) * rect[3] / PH
        driver.execute_cdp_cmd("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})
        rows = driver.execute_script(
            "const out = {}; for (const tr of document.querySelectorAll('#reading tr'))"
            " if (tr.dataset.key) out[tr.dataset.key] = tr.cells[1].textContent; return out;")
        return rows

    for name, (box, _, want) in PATCHES.items():
        cx, cy = (box[0] + box[2]) // 4, (box[1] + box[3]) // 4
        got = read_at(cx, cy)
        for ink, percent in want.items():
            value = float(got.get("ink-%d" % ink, "nan").rstrip("%"))
            check(abs(value - percent) <= 0.5, "densitometer %s ink %d: %s, want %s" % (name, ink, value, percent))
    got = read_at(140 // 2, 20 // 2)
    check(got.get("largest") == "400.0%", "registration's largest total 400 %%, read %s" % got.get("largest"))

    # Threshold at 300 %: exactly the pixels whose largest total is above it.
    if not driver.find_element("id", "inkmarks-on").is_selected():
        driver.find_element("css selector", "label:has(#inkmarks-on)").click()
    driver.execute_script("const n = document.getElementById('threshold-number'); n.value = 300;"
                          "n.dispatchEvent(new Event('change'));")
    marks = driver.execute_script(
        "const c = document.getElementById('inkmarks');"
        "return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data).filter((v, i) => i % 4 == 3);")
    want_marks = []
    for py in range(PH):
        for px in range(PW):
            largest = max(sum(sheet[2 * py + dy][2 * px + dx]) for dy in (0, 1) for dx in (0, 1))
            want_marks.append(largest * 100 > 300 * 255)
    check([a > 0 for a in marks] == want_marks, "threshold 300 %% marks %d pixels, want %d" %
          (sum(a > 0 for a in marks), sum(want_marks)))
    check(any(want_marks) and not all(want_marks), "the fixture has pixels on both sides of 300 %")

    # No request went anywhere but to data: URIs, and nothing was logged as an error.
    names = driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
    check(all(n.startswith("data:") for n in names), "no network request: %s" % names[:3])
    errors = console_errors(driver)
    check(not errors, "no console error: %s" % errors[:3])

    # The legend, on screen.
    legend = driver.find_element("id", "legendbox")
    check(legend.is_displayed() and "default_cmyk" in legend.text and "Lab 50" in legend.text,
          "legend lists the profile and the spot colours")
    # A sheet of process inks alone: its table gives the display's samples.
    cmyk_path = os.path.join(WORK, "sheet-cmyk.tif")
    write_tiff(cmyk_path, spots=0)
    cmyk_page = os.path.join(WORK, "page-cmyk.html")
    cmyk_common = ["-i", cmyk_path, "-s", CMYK_ICC, "--size", str(PW)]
    run(*cmyk_common, "--proof", cmyk_page)
    check(open_page(driver, cmyk_page), "page ready")
    approximations(cmyk_common, 4, [{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}], "cmyk")
    errors = console_errors(driver)
    check(not errors, "no console error on the CMYK page: %s" % errors[:3])
    check(open_page(driver, page_path), "page ready")

    if SCREENSHOT:
        # As an operator sees it: marks off, a reading pinned on the spot patch.
        driver.find_element("css selector", "label:has(#inkmarks-on)").click()
        read_at(50, 10)
        rect = driver.execute_script("const r = document.getElementById('view').getBoundingClientRect();"
                                     "return [r.left, r.top, r.width, r.height];")
        x, y = rect[0] + 50.5 * rect[2] / PW, rect[1] + 10.5 * rect[3] / PH
        for kind in ("mousePressed", "mouseReleased"):
            driver.execute_cdp_cmd("Input.dispatchMouseEvent",
                                   {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})
        driver.save_screenshot(SCREENSHOT)
finally:
    driver.quit()

if failures:
    sys.exit("%d check(s) failed" % len(failures))
print("proof page: all checks passed")
