"""Debian's chromium, headless, through selenium: a proof page opened and
ready. Shared by the browser tests."""
import os
import sys
import time

CHROMIUM, CHROMEDRIVER = "/usr/bin/chromium", "/usr/bin/chromedriver"


def require_browser():
    """Ends the test with one line saying what is missing and how to install
    it, when the browser, its driver or selenium is not there."""
    missing = [name for name, path in (("chromium", CHROMIUM), ("chromium-driver", CHROMEDRIVER))
               if not os.access(path, os.X_OK)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    if missing:
        sys.exit("browser test cannot run: %s missing (Debian packages); install them with "
                 "`bash scripts/install-deps.sh` or `apt-get install chromium chromium-driver python3-selenium`"
                 % ", ".join(missing))


require_browser()
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common import utils  # noqa: E402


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
    options.binary_location = CHROMIUM
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=LoopbackService(CHROMEDRIVER), options=options)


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
