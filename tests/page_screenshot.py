#!/usr/bin/env python3
"""A proof page as the operator first sees it, saved as a screenshot (the
README's picture of its own spot example). The page must load ready and
without console errors. Usage: page_screenshot.py PAGE.html OUT.png"""
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
from browser_session import console_errors, open_page, start_browser

page, out = sys.argv[1], sys.argv[2]
driver = start_browser()
try:
    if not open_page(driver, page):
        sys.exit("page not ready: " + page)
    errors = console_errors(driver)
    if errors:
        sys.exit("console errors: %s" % errors[:3])
    driver.save_screenshot(out)
finally:
    driver.quit()
