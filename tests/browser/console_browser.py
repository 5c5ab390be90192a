#!/usr/bin/python3
"""The web console in a real browser: Debian's chromium, headless, driven by Selenium.

Starts vantego-headless in a temporary folder, logs in with the key from --show-key (a wrong
key first), sends a photo with vantego-send and waits for it in the page, refuses a connected
client in the page and sees its next session refused, and sees the stuck-print banner. Writes
screenshots of a phone and a desktop viewport into the folder given with --shots.

Exit status: 0 passed, 1 failed, 77 chromium, its driver or Selenium missing (skipped).
"""

import argparse
import base64
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77


def find_browser():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def free_port():
    # Free a moment ago; the station is started again on other ports if it cannot listen.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, step=0.02):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class Station:
    def __init__(self, program, folder):
        self.program = program
        self.folder = folder
        self.process = None
        self.out = None
        self.save_folder = os.path.join(folder, "photos")
        os.makedirs(self.save_folder, exist_ok=True)

    def start(self):
        for _ in range(5):
            self.port = free_port()
            self.http_port = free_port()
            key = subprocess.run(
                [self.program, "--dir", self.folder, "--port", str(self.port),
                 "--http-port", str(self.http_port), "--save-folder", self.save_folder,
                 "--show-key"],
                check=True, capture_output=True, text=True).stdout.strip()
            self.key = key
            self.out = open(os.path.join(self.folder, "station.out"), "w+")
            self.process = subprocess.Popen(
                [self.program, "--dir", self.folder], stdout=self.out,
                stderr=subprocess.STDOUT, text=True)
            started = wait_until(lambda: self._listening() or self.process.poll() is not None, 10)
            if started and self.process.poll() is None and self._listening():
                return
            self.stop()
        raise RuntimeError("the station did not start: " + self.output())

    def _listening(self):
        for port in (self.port, self.http_port):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            except OSError:
                return False
        return True

    def output(self):
        if not self.out:
            return ""
        if not self.out.closed:
            self.out.flush()
        with open(self.out.name) as f:
            return f.read()

    def stop(self):
        """Ends the station with SIGTERM; returns its exit status (None when it had to be killed)."""
        status = None
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                status = self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.out:
            self.out.close()
        return status


class Check:
    def __init__(self):
        self.failures = []

    def __call__(self, condition, what):
        print(("ok     " if condition else "FAILED ") + what, flush=True)
        if not condition:
            self.failures.append(what)
        return condition


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--headless", required=True, help="the vantego-headless program")
    parser.add_argument("--send", required=True, help="the vantego-send program")
    parser.add_argument("--shots", help="folder for console-phone.png and console-desktop.png")
    args = parser.parse_args()

    browser = find_browser()
    driver_path = shutil.which("chromedriver")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
    except ImportError:
        print("SKIP: python3-selenium is not installed")
        return SKIP
    if not browser or not driver_path:
        print("SKIP: chromium or chromium-driver is not installed")
        return SKIP

    check = Check()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="vt-console-browser-") as folder:
        station = Station(args.headless, folder)
        station.start()
        base = "http://127.0.0.1:%d/" % station.http_port
        options = webdriver.ChromeOptions()
        options.binary_location = browser
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                         "--disable-dev-shm-usage", "--window-size=1280,900", "--lang=zh-CN"):
            options.add_argument(argument)
        driver = webdriver.Chrome(service=Service(driver_path), options=options)
        held = None
        try:
            def visible(element_id):
                return driver.execute_script(
                    "const e = document.getElementById(arguments[0]);"
                    "return !!e && !e.classList.contains('hidden') && e.offsetParent !== null;",
                    element_id)

            def text(element_id):
                return driver.find_element(By.ID, element_id).text

            # A wrong key: refused with the page's message, nothing else shown.
            driver.get(base)
            wait_until(lambda: visible("login"), 10)
            driver.find_element(By.ID, "login-key").send_keys("wrong-key-" + "x" * 20)
            driver.find_element(By.ID, "login-button").click()
            check(wait_until(lambda: "不正确" in text("login-error"), 5),
                  "a wrong key is refused: " + text("login-error"))
            check(not visible("console"), "nothing of the station is shown without the key")
            # The next try from this address comes too early and is slowed.
            driver.find_element(By.ID, "login-button").click()
            check(wait_until(lambda: "频繁" in text("login-error"), 5),
                  "a second try at once is slowed: " + text("login-error"))

            # The key in the address's fragment, as the window's QR code carries it; the
            # failed tries above make this address wait 2 s first.
            time.sleep(2.2)
            driver.get(base + "#key=" + station.key)
            check(wait_until(lambda: visible("console"), 10),
                  "the key logs in " + text("login-error"))
            check("key=" not in driver.current_url, "the key is taken out of the address bar")
            check(wait_until(lambda: text("connection") == "已连接", 5), "the live view connects")

            # A photo from vantego-send appears within a second of its sending.
            jpeg = base64.b64decode(driver.execute_script("""
                const c = document.createElement('canvas'); c.width = 1600; c.height = 1000;
                const g = c.getContext('2d');
                const grad = g.createLinearGradient(0, 0, 1600, 1000);
                grad.addColorStop(0, '#2f6ea5'); grad.addColorStop(1, '#f2b134');
                g.fillStyle = grad; g.fillRect(0, 0, 1600, 1000);
                g.fillStyle = '#fff'; g.font = 'bold 160px sans-serif'; g.fillText('Vantego', 380, 560);
                return c.toDataURL('image/jpeg', 0.9).split(',')[1];"""))
            photo = os.path.join(folder, "IMG_0001.jpg")
            with open(photo, "wb") as f:
                f.write(jpeg)
            send = subprocess.run([args.send, "-p", str(station.port), "-r", "65536", "-t", "20",
                                   "127.0.0.1", photo], capture_output=True, text=True)
            sent_at = time.monotonic()
            check(send.returncode == 0, "vantego-send sends the photo: " + (send.stdout + send.stderr).strip())
            shown = wait_until(lambda: driver.execute_script(
                "const i = document.querySelector('#photos .thumb img');"
                "return !!i && i.complete && i.naturalWidth > 0;"), 5, step=0.01)
            delay = time.monotonic() - sent_at
            check(shown and delay <= 1.0, "the photo's thumbnail is shown %.3f s after the "
                  "sending ended" % delay)
            check(text("count-saved") == "1", "today's counter shows it: " + text("count-saved"))

            # The preview with the picture's information.
            driver.find_element(By.CSS_SELECTOR, "#photos .thumb").click()
            check(wait_until(lambda: "1600 × 1000" in text("preview-info"), 5),
                  "the preview names the pixel size: " + text("preview-info").replace("\n", " "))
            driver.find_element(By.ID, "preview-close").click()

            # A client with a session open shows up; the operator refuses it in the page.
            held = socket.create_connection(("127.0.0.1", station.port), timeout=5)
            held.recv(8)
            row = '#clients tr[data-address="127.0.0.1"]'
            check(wait_until(lambda: driver.find_elements(By.CSS_SELECTOR, row), 5),
                  "the connected client is listed")
            driver.find_element(By.CSS_SELECTOR, row + " button.refuse").click()
            check(wait_until(lambda: driver.execute_script(
                "return [...document.querySelectorAll('#blocked li')]"
                ".some(li => li.dataset.address === '127.0.0.1');"), 5),
                "the refused address is on the block list")
            held.close()
            held = None
            refused = subprocess.run([args.send, "-p", str(station.port), "-r", "65536",
                                      "-t", "20", "127.0.0.1", photo],
                                     capture_output=True, text=True)
            check(refused.returncode != 0,
                  "its next session is refused (vantego-send exit %d)" % refused.returncode)
            check("拒收客户端:127.0.0.1" in station.output(), "the refusal is logged")

            # A print request the print program has not taken for ten minutes.
            stuck = os.path.join(folder, "addprint", "ORDER_17.vantego")
            with open(stuck, "wb") as f:
                f.write("ORDER_17|1\n".encode("utf-16-le"))
            old = time.time() - 600
            os.utime(stuck, (old, old))
            check(wait_until(lambda: visible("print-banner"), 5),
                  "the stuck-print banner: " + text("print-banner"))

            if args.shots:
                os.makedirs(args.shots, exist_ok=True)
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
                time.sleep(0.3)
                driver.save_screenshot(os.path.join(args.shots, "console-phone.png"))
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False})
                time.sleep(0.3)
                driver.save_screenshot(os.path.join(args.shots, "console-desktop.png"))
            overflow = driver.execute_script("return document.documentElement.scrollWidth;")
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": 360, "height": 740, "deviceScaleFactor": 1, "mobile": True})
            time.sleep(0.2)
            width = driver.execute_script("return document.documentElement.scrollWidth;")
            check(width <= 360, "nothing runs off a 360 px wide screen (%d px)" % width)
            del overflow
        finally:
            if held:
                held.close()
            driver.quit()
            status = station.stop()
            output = station.output()
        check(status == 0, "the station ends cleanly on SIGTERM (status %s)" % status)
        if status != 0:
            print(output[-4000:])
    print("browser test: %.1f s" % (time.monotonic() - started))
    if check.failures:
        print("FAILED: " + "; ".join(check.failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
