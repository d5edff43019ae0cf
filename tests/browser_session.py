"""Debian's chromium, headless, through selenium: a proof page opened and
ready. Shared by the browser tests."""
import os
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common import utils


# A minimal machine may have no /etc/hosts, so "localhost" does not resolve:
# talk to the driver at 127.0.0.1, and let the driver talk to the browser
# through a pipe instead of a local port.
class LoopbackService(Service):
    @property
    def service_url(self):
        return "http://127.0.0.1:%d" % self.port

    def is_connectable(self):
        return utils.is_connectable(self.port, "127.0.0.1")


def start_browser():
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,900",
                "--force-device-scale-factor=1", "--disable-dev-shm-usage", "--remote-debugging-pipe"):
        options.add_argument(arg)
    if os.path.exists("/usr/bin/chromium"):
        options.binary_location = "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=LoopbackService("/usr/bin/chromedriver"), options=options)


def open_page(driver, page_path):
    """Loads the page; True once its script says it is ready."""
    driver.set_page_load_timeout(60)
    driver.get("file://" + os.path.abspath(page_path))
    for _ in range(600):
        if driver.execute_script("return document.body.dataset.ready === '1'"):
            return True
        time.sleep(0.05)
    return driver.execute_script("return document.body.dataset.ready === '1'")


def console_errors(driver):
    return [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
