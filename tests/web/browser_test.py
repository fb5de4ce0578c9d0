#!/usr/bin/python3
"""The search page of kelvane-server in a real browser.

    browser_test.py KELVANE_SERVER OUTPUT_DIR [--docs DOCS_DIR] [unittest options]

Imports a small catalogue (the demo samples, a series of 45 episodes and
names made to attack the page), serves it on 127.0.0.1 and drives headless
Chromium through WebDriver (Debian's chromium, chromium-driver and
python3-selenium): a search typed into the box, the hit count and the
results, paging forward and back, the lucky page, the copy button, hostile
names, the console (no error, no Content-Security-Policy violation), the
page at 360 CSS pixels without horizontal scrolling, the keyboard, the page
without scripting, and the colour contrast of every text (WCAG AA). The
screenshots at 360 and 1280 pixels go to OUTPUT_DIR (and to DOCS_DIR).

Nothing leaves 127.0.0.1: no proxy, every host name but the test's own
fails to resolve, and Chromium runs with its background networking off in
a profile folder of its own. Exits with 77 (skipped) when Chromium, its
driver or Selenium is missing.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
SKIPPED = 77

# Selenium speaks to its driver over HTTP on 127.0.0.1: never through a proxy.
for name in ("no_proxy", "NO_PROXY"):
    os.environ[name] = "127.0.0.1,localhost"
for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
    os.environ.pop(name, None)

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

SERVER = ""
OUTPUT = ""
DOCS = ""

# The host name that stands for 127.0.0.1 like a group's server on its local
# network: a page reached through it is no secure context.
LAN_HOST = "kelvane.test"

HOSTILE = [
    '<script>alert("script")</script> 恶意脚本.mkv',
    "<img src=x onerror=alert(1)> 图片.avi",
    '"><svg onload=alert(2)> 引号.mp4',
    "it's &lt;b&gt; &amp; 实体.txt",
    "\u202egpj.exe 反转 第1集.mkv",
]
# A name written with escapes in its link: the page shows it decoded.
ESCAPED = ("%3Cscript%3Ealert(3)%3C%2Fscript%3E%20escaped.mkv", "<script>alert(3)</script> escaped.mkv")
LONG_NAME = "长" * 60 + "A" * 200 + ".mkv"
EPISODES = 45  # three pages of 20


def link(name, size, number):
    return "ed2k://|file|%s|%d|%032X|/" % (name, size, number)


def catalogue_links():
    """The test's catalogue, oldest first; the newest entry comes first in a search."""
    lines = []
    for n in range(1, EPISODES + 1):
        lines.append(link("山海情_第%02d集.1080p.mp4" % n, 500000000 + n, 0xA000 + n))
    for i, name in enumerate(HOSTILE):
        lines.append(link(name, 1000 + i, 0xB000 + i))
    lines.append(link(ESCAPED[0], 2048, 0xB100))
    lines.append(link(LONG_NAME, 3 * 1024 * 1024 * 1024, 0xB200))
    return "\n".join(lines) + "\n"


class Server:
    """kelvane-server serving a fresh catalogue on a free port of 127.0.0.1."""

    def __init__(self, folder):
        db = os.path.join(folder, "catalogue.sqlite")
        lists = os.path.join(folder, "links.txt")
        with open(lists, "w", encoding="utf-8") as out:
            out.write(catalogue_links())
        demo = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "demo-catalogue",
                            "links.txt")
        env = dict(os.environ, TZ="UTC")
        for source in (lists, demo):
            subprocess.run([SERVER, "import", "--db", db, source], check=True, env=env,
                           stdout=subprocess.DEVNULL)
        self.process = subprocess.Popen(
            [SERVER, "serve", "--db", db, "--listen", "127.0.0.1:0"], env=env,
            stdout=subprocess.PIPE, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address.startswith("http://127.0.0.1:"):
            raise RuntimeError("kelvane-server did not start")
        self.port = int(self.address.rsplit(":", 1)[1])

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def browser(profile, scripting=True):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-proxy-server",
                 "--host-resolver-rules=MAP %s 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1" % LAN_HOST,
                 "--user-data-dir=" + profile, "--window-size=1280,900", "--lang=zh-CN"):
        options.add_argument(flag)
    if not scripting:
        options.add_experimental_option(
            "prefs", {"profile.managed_default_content_settings.javascript": 2})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


# The contrast of every text on the page against what stands behind it, as
# WCAG computes it; large text (24px, or 18.66px bold) needs 3:1, the rest
# 4.5:1. Gives the texts that fall short.
CONTRAST_SCRIPT = r"""
function channels(text) {
  const m = text.match(/rgba?\(([^)]+)\)/);
  if (!m) return null;
  const p = m[1].split(',').map(Number);
  return {r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1};
}
function over(top, bottom) {
  const a = top.a;
  return {r: top.r * a + bottom.r * (1 - a), g: top.g * a + bottom.g * (1 - a),
          b: top.b * a + bottom.b * (1 - a), a: 1};
}
function background(el) {
  const layers = [];
  for (let e = el; e; e = e.parentElement) {
    const c = channels(getComputedStyle(e).backgroundColor);
    if (c && c.a > 0) { layers.push(c); if (c.a >= 1) break; }
  }
  let color = {r: 255, g: 255, b: 255, a: 1};
  for (let i = layers.length - 1; i >= 0; i--) color = over(layers[i], color);
  return color;
}
function luminance(c) {
  const f = v => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
}
function ratio(a, b) {
  const x = luminance(a), y = luminance(b);
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}
const failures = [];
let checked = 0;
function check(el, style, what) {
  const back = background(el);
  const fore = over(channels(style.color), back);
  const size = parseFloat(style.fontSize), bold = parseInt(style.fontWeight) >= 700;
  const need = size >= 24 || (bold && size >= 18.66) ? 3 : 4.5;
  const r = ratio(fore, back);
  checked++;
  if (r < need) failures.push(what + ': ' + r.toFixed(2) + ' < ' + need + ' (' + style.color + ')');
}
for (const el of document.querySelectorAll('body *')) {
  const style = getComputedStyle(el);
  if (style.display === 'none' || style.visibility === 'hidden') continue;
  const own = Array.from(el.childNodes).some(n => n.nodeType === 3 && n.textContent.trim());
  if (own) check(el, style, el.tagName + ' "' + el.textContent.trim().slice(0, 30) + '"');
  if (el.tagName === 'INPUT') {
    if (el.value) check(el, style, 'field "' + el.value.slice(0, 30) + '"');
    if (el.placeholder) check(el, getComputedStyle(el, '::placeholder'), 'placeholder');
  }
}
return [checked, failures];
"""


@unittest.skipIf(webdriver is None, "python3-selenium is not installed")
class SearchPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kelvane-web-")
        cls.server = Server(cls.folder)
        cls.driver = browser(os.path.join(cls.folder, "profile"))
        cls.driver.set_page_load_timeout(20)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.driver.get_log("browser")  # what earlier tests left
        self.wide()

    def tearDown(self):
        self.assert_no_dialog()
        problems = [entry["message"] for entry in self.driver.get_log("browser")
                    if entry["level"] in ("SEVERE", "WARNING")
                    or "Content Security Policy" in entry["message"]]
        self.assertEqual(problems, [], "the console")

    # -- helpers

    def open(self, path, host="127.0.0.1"):
        self.driver.get("http://%s:%d%s" % (host, self.server.port, path))

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wide(self):
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def phone(self):
        """A phone 360 CSS pixels wide, reading the viewport meta tag as phones do."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 360, "height": 740, "deviceScaleFactor": 2, "mobile": True})

    def summary(self):
        return self.driver.find_element(By.ID, "summary").text

    def names(self):
        return [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, ".result .name")]

    def wait_for_path(self, path):
        WebDriverWait(self.driver, 10).until(
            lambda d: urllib.parse.urlsplit(d.current_url).path == path)

    def assert_no_dialog(self):
        try:
            alert = self.driver.switch_to.alert
            text = alert.text
            alert.dismiss()
            self.fail("a dialog opened: " + text)
        except NoAlertPresentException:
            pass

    def assert_no_horizontal_scroll(self):
        width, scroll = self.js("return [window.innerWidth, document.documentElement.scrollWidth]")
        self.assertLessEqual(scroll, width, "the page scrolls sideways")

    def screenshot(self, name):
        os.makedirs(OUTPUT, exist_ok=True)
        path = os.path.join(OUTPUT, name)
        self.driver.save_screenshot(path)
        if DOCS:
            shutil.copy(path, os.path.join(DOCS, name))

    def episode(self, n):
        return "山海情_第%02d集.1080p.mp4" % n

    # -- the tests

    def test_typed_search_pages_forward_and_back(self):
        self.open("/")
        box = self.driver.switch_to.active_element
        self.assertEqual(box.get_attribute("name"), "q", "the box takes the focus")
        self.assertRegex(self.summary(), r"目录中共有 \d+ 个电驴资源")
        box.send_keys("山海情 1080p" + Keys.ENTER)
        self.wait_for_path("/search")
        self.assertEqual(self.summary(), "找到 45 个资源，第 1 页，共 3 页")
        self.assertEqual(self.names(), [self.episode(n) for n in range(45, 25, -1)])
        self.driver.find_element(By.LINK_TEXT, "下一页").click()
        WebDriverWait(self.driver, 10).until(lambda d: "第 2 页" in self.summary())
        self.assertEqual(self.names(), [self.episode(n) for n in range(25, 5, -1)])
        self.driver.find_element(By.LINK_TEXT, "3").click()
        WebDriverWait(self.driver, 10).until(lambda d: "第 3 页" in self.summary())
        self.assertEqual(self.names(), [self.episode(n) for n in range(5, 0, -1)])
        self.assertEqual(self.driver.find_elements(By.LINK_TEXT, "下一页"), [])
        self.driver.find_element(By.LINK_TEXT, "上一页").click()
        WebDriverWait(self.driver, 10).until(lambda d: "第 2 页" in self.summary())
        self.driver.back()
        WebDriverWait(self.driver, 10).until(lambda d: "第 3 页" in self.summary())
        self.driver.find_element(By.LINK_TEXT, "首页").click()
        WebDriverWait(self.driver, 10).until(lambda d: "第 1 页" in self.summary())
        self.assertEqual(self.names()[0], self.episode(45))

    def test_results_show_size_date_and_a_real_link(self):
        self.open("/search?q=" + urllib.parse.quote("第45集"))
        result = self.driver.find_element(By.CSS_SELECTOR, ".result")
        self.assertEqual(result.find_element(By.CSS_SELECTOR, ".size").text, "476.84 MB")
        today = time.strftime("%Y-%m-%d", time.gmtime())
        self.assertIn("收录于 " + today, result.find_element(By.CSS_SELECTOR, ".meta").text)
        written = link(self.episode(45), 500000045, 0xA000 + 45)
        self.assertEqual(result.find_element(By.CSS_SELECTOR, "input.link").get_attribute("value"),
                         written)
        # The address the browser hands over: whole, and the link once decoded.
        href = result.find_element(By.CSS_SELECTOR, "a.name").get_attribute("href")
        self.assertEqual(self.js("return new URL(arguments[0]).protocol", href), "ed2k:")
        self.assertEqual(urllib.parse.unquote(href), written)

    def test_lucky_page_from_the_button(self):
        self.open("/")
        self.driver.find_element(By.CSS_SELECTOR, "button.lucky").click()
        self.wait_for_path("/lucky")
        self.assertEqual(self.summary(), "随手挑出的 20 个资源 · 再挑一次")
        first = self.names()
        self.assertEqual(len(first), 20)
        self.assertEqual(len(set(first)), 20)
        self.driver.find_element(By.LINK_TEXT, "再挑一次").click()
        WebDriverWait(self.driver, 10).until(lambda d: self.names() != first)

    def test_copy_button_puts_the_link_on_the_clipboard(self):
        # On 127.0.0.1 (a secure context: the clipboard interface) and by a
        # host name as on a local network (the selected field is copied).
        # Each copies another link, so that the second cannot pass on what
        # the first left on the clipboard.
        for host, n in (("127.0.0.1", 7), (LAN_HOST, 8)):
            with self.subTest(host=host):
                self.open("/search?q=" + urllib.parse.quote("山海情 第%02d集" % n), host)
                secure = self.js("return window.isSecureContext")
                self.assertEqual(secure, host == "127.0.0.1")
                button = self.driver.find_element(By.CSS_SELECTOR, ".result button")
                self.assertEqual(button.text, "复制")
                button.click()
                WebDriverWait(self.driver, 5).until(lambda d: button.text == "已复制")
                # Pasted into the search box, where the test reads it.
                box = self.driver.find_element(By.NAME, "q")
                box.clear()
                box.send_keys(Keys.CONTROL, "v")
                self.assertEqual(box.get_attribute("value"),
                                 link(self.episode(n), 500000000 + n, 0xA000 + n))

    def test_hostile_names_are_text(self):
        self.open("/search?q=" + urllib.parse.quote("script"))
        self.assertEqual(self.names(), [ESCAPED[1], HOSTILE[0]])
        for keywords, name in (("图片", HOSTILE[1]), ("引号", HOSTILE[2]), ("实体", HOSTILE[3]),
                               ("反转", HOSTILE[4])):
            self.open("/search?q=" + urllib.parse.quote(keywords))
            self.assertEqual(self.js(
                "return document.querySelector('.result .name bdi').textContent"), name)
            self.assertEqual(self.js("return getComputedStyle("
                                     "document.querySelector('.result .name bdi')).unicodeBidi"),
                             "isolate")
        # Nothing of the names became markup: the page's own script only, no
        # image, no frame, no handler.
        for keywords in ("script", "图片", "引号"):
            self.open("/search?q=" + urllib.parse.quote(keywords))
            self.assertEqual(self.js(
                "return Array.from(document.scripts).map(s => new URL(s.src).pathname)"),
                ["/static/page.js"])
            self.assertEqual(self.js(
                "return document.querySelectorAll('img, svg, iframe, [onerror], [onload]').length"),
                0)
            self.assert_no_dialog()
        # The bidirectional override stays inside its name: the size after
        # it still reads from left to right.
        self.open("/search?q=" + urllib.parse.quote("反转"))
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, ".size").text, "1004 Byte(s)")

    def test_lines_for_nothing_found_and_bad_keywords(self):
        cases = [
            ("q=" + urllib.parse.quote("不存在的东西"), "没有找到与“不存在的东西”相符的资源"),
            ("q=" + "a" * 257, "关键词太长了：最多 256 个字，现在有 257 个。"),
            ("q=" + urllib.parse.quote("!!! ... ???"), "关键词里只有标点和空白"),
            ("q=", "请输入要搜索的关键词。"),
            ("q=1080p&page=9", "找到 45 个资源，但没有第 9 页。"),
        ]
        for query, line in cases:
            with self.subTest(query=query[:20]):
                self.open("/search?" + query)
                self.assertIn(line, self.summary())
                self.assertEqual(self.names(), [])

    def test_phone_width_never_scrolls_sideways(self):
        self.phone()
        self.assertEqual(self.js("return window.innerWidth"), 360)
        for path in ("/", "/search?q=" + urllib.parse.quote("纪录片"), "/lucky",
                     "/search?q=AAAA", "/search?q=" + "a" * 300):
            with self.subTest(path=path[:30]):
                self.open(path)
                self.assert_no_horizontal_scroll()
        # The long name wraps, never cut: all of it is on the page.
        self.open("/search?q=AAAA")
        name = self.driver.find_element(By.CSS_SELECTOR, ".result .name")
        self.assertEqual(name.text.replace("\n", ""), LONG_NAME)
        self.assertGreater(name.size["height"], 60, "the name wraps onto several lines")

    def test_keyboard_reaches_every_link_and_button(self):
        self.open("/search?q=" + urllib.parse.quote("山海情 第0"))
        self.driver.find_element(By.NAME, "q").click()
        seen = []
        for _ in range(12):
            self.driver.switch_to.active_element.send_keys(Keys.TAB)
            active = self.driver.switch_to.active_element
            seen.append(active.tag_name + "." + (active.get_attribute("class") or "") + ":" +
                        (active.text or active.get_attribute("value") or "")[:12])
        self.assertEqual(seen[:5], ["button.:搜索", "button.lucky:碰碰运气",
                                    "a.name:" + self.episode(9)[:12],
                                    "input.link:ed2k://|file",
                                    "button.:复制"])
        self.assertEqual(seen[5], "a.name:" + self.episode(8)[:12])
        # Enter on a focused result's copy button copies, on a page link pages.
        self.open("/search?q=1080p")
        self.driver.find_element(By.LINK_TEXT, "下一页").send_keys(Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: "第 2 页" in self.summary())

    def test_colour_contrast_is_wcag_aa(self):
        for path in ("/", "/search?q=" + urllib.parse.quote("山海情") + "&page=2", "/lucky",
                     "/search?q=" + urllib.parse.quote("不存在")):
            with self.subTest(path=path):
                self.open(path)
                checked, failures = self.js(CONTRAST_SCRIPT)
                self.assertGreater(checked, 3)
                self.assertEqual(failures, [])

    def test_screenshots(self):
        self.open("/search?q=" + urllib.parse.quote("纪录片"))
        self.screenshot("web-search-1280.png")
        self.phone()
        self.open("/search?q=" + urllib.parse.quote("纪录片"))
        self.screenshot("web-search-360.png")
        self.open("/")
        self.screenshot("web-home-360.png")


@unittest.skipIf(webdriver is None, "python3-selenium is not installed")
class WithoutScriptingTest(unittest.TestCase):
    def test_search_works_and_the_link_is_selectable(self):
        folder = tempfile.mkdtemp(prefix="kelvane-web-")
        server = Server(folder)
        driver = browser(os.path.join(folder, "profile"), scripting=False)
        try:
            driver.get(server.address + "/")
            driver.switch_to.active_element.send_keys("纪录片" + Keys.ENTER)
            WebDriverWait(driver, 10).until(lambda d: "/search" in d.current_url)
            self.assertEqual(driver.find_element(By.ID, "summary").text, "找到 16 个资源")
            result = driver.find_element(By.CSS_SELECTOR, ".result")
            self.assertFalse(result.find_element(By.TAG_NAME, "button").is_displayed())
            field = result.find_element(By.CSS_SELECTOR, "input.link")
            self.assertTrue(field.is_displayed())
            self.assertEqual(field.get_attribute("readonly"), "true")
            self.assertTrue(field.get_attribute("value").startswith("ed2k://|file|"))
        finally:
            driver.quit()
            server.stop()
            shutil.rmtree(folder, ignore_errors=True)


def main():
    global SERVER, OUTPUT, DOCS
    args = sys.argv[1:]
    if "--docs" in args:
        at = args.index("--docs")
        DOCS = args[at + 1]
        del args[at:at + 2]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    SERVER, OUTPUT = args[0], args[1]
    missing = [p for p in (CHROMIUM, CHROMEDRIVER) if not os.access(p, os.X_OK)]
    if webdriver is None:
        missing.append("python3-selenium")
    if missing:
        print("skipped: not installed: %s (scripts/bootstrap installs chromium, "
              "chromium-driver and python3-selenium)" % ", ".join(missing))
        return SKIPPED
    program = unittest.main(argv=[sys.argv[0]] + args[2:], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
