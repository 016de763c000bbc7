# ctest-labels: e2e
# A library of 2000 records in the real main window, upgraded from the first layout: the
# first screen of cards shows without drawing them all, scrolling to the end brings every
# card up to the oldest record, the counts and "select all" cover every record throughout,
# and the arrow keys step the quick look past the drawn cards. The screenshots stay beside
# the test's output.
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from e2e_env import Env, until  # noqa: E402

COUNT = 2000
PLUGINS = json.dumps([{"id": "gallery", "enabled": True, "kind": "builtin", "nameZh": "图库", "nameEn": "Library"}])
ENABLE = (f"main:localStorage.setItem('quorvex.workspacePlugins.v2', {json.dumps(PLUGINS)}); "
          "setTimeout(() => location.reload(), 50); return 1")
READY = "main:" + until('document.querySelector("[data-tab-id=gallery]")', 90) + "return 1"
# Small records (a 64 x 48 PNG each, its own colour), newest last: r-1999 is the newest.
# Written as the first layout of the database (version 1, whole records only), as a library
# kept since then holds them: the window upgrades it when the library opens, and every
# record must come through.
SEED = r"""main:
const c = document.createElement('canvas'); c.width = 64; c.height = 48;
const g = c.getContext('2d');
const db = await new Promise((ok, no) => { const o = indexedDB.open('quorvex-gallery', 1);
  o.onupgradeneeded = () => o.result.createObjectStore('images', {keyPath: 'id'});
  o.onsuccess = () => ok(o.result); o.onerror = () => no(o.error); });
const colours = [];
for (let k = 0; k < 8; k++) { g.fillStyle = `hsl(${k * 45} 60%% 50%%)`; g.fillRect(0, 0, 64, 48);
  colours.push(await new Promise(r => c.toBlob(r, 'image/png'))); }
await new Promise((ok, no) => {
  const tx = db.transaction('images', 'readwrite');
  const store = tx.objectStore('images');
  for (let i = 0; i < %d; i++) {
    const blob = colours[i %% 8];
    store.put({id: 'r-' + i, name: 'r-' + i + '.png', createdAt: 1700000000000 + i * 1000,
      originalBytes: 4 * blob.size, outputBytes: blob.size, width: 64, height: 48, mimeType: 'image/png',
      blob, folderId: i %% 4 === 0 ? 'f1' : ''});
  }
  tx.oncomplete = ok; tx.onerror = () => no(tx.error);
});
db.close();
localStorage.setItem('quorvex.libraryFolders.v1', JSON.stringify({folders: [{id: 'f1', name: 'Kept'}], defaultFolderId: ''}));
return 1;
""" % COUNT
CARDS = 'document.querySelectorAll(".library-card")'
TABS = '[...document.querySelectorAll(".library-tabs [role=tab] span")].map(s => s.textContent)'
OPENED = ("main:" + until(f'{CARDS}.length > 0', 60) +
          f'return [{CARDS}.length, document.querySelector(".library-count").textContent, {TABS}, '
          'document.querySelector(".library-name").textContent]')
# Scrolls the last drawn card into view until the oldest record's card is drawn.
SCROLLED = ("main:const last = () => [...document.querySelectorAll('.library-card')].at(-1);"
            "for (let i = 0; i < 600 && last().dataset.record !== 'r-0'; i++) {"
            " last().scrollIntoView({block: 'end'}); await new Promise(r => setTimeout(r, 50)); }"
            "last().scrollIntoView({block: 'end'}); const img = last().querySelector('img');"
            "for (let i = 0; i < 100 && !(img.complete && img.naturalWidth > 0); i++) await new Promise(r => setTimeout(r, 50));"
            f"return [{CARDS}.length, last().dataset.record, last().querySelector('.library-name').textContent, "
            "img.naturalWidth, !!document.querySelector('.library-more')]")
SELECT_ALL = ('main:[...document.querySelectorAll(".library-bulk button")].find(b => b.textContent === "全选").click();'
              'await new Promise(r => setTimeout(r, 100));'
              'return [document.querySelector(".library-bulk span").textContent, '
              f'[...{CARDS}].filter(c => c.querySelector("input[type=checkbox]").checked).length]')
# A folder tab draws a page of its own records; the quick look steps past the drawn cards.
FOLDER = ('main:[...document.querySelectorAll(".library-tabs [role=tab]")].find(b => b.textContent.startsWith("Kept")).click();'
          + until(f'{CARDS}.length > 0 && {CARDS}.length < 500') +
          f'const n = {CARDS}.length; {CARDS}[n - 1].dispatchEvent(new MouseEvent("dblclick", {{bubbles: true}}));'
          + until('document.querySelector(".library-quicklook")') +
          'window.dispatchEvent(new KeyboardEvent("keydown", {key: "ArrowRight", bubbles: true}));'
          'await new Promise(r => setTimeout(r, 200));'
          'const shownName = document.querySelector(".library-quicklook strong").textContent;'
          'const drawn = [...document.querySelectorAll(".library-card")].some(c => c.dataset.record + ".png" === shownName);'
          'return [n, shownName, drawn, document.querySelector(".library-quicklook img").naturalWidth > 0]')


class LibraryPaging(unittest.TestCase):
    def setUp(self):
        self.e = Env()
        self.addCleanup(self.e.cleanup)
        self.e.env["QUORVEX_WD_STEP_LIMIT"] = "120"
        self.shots = tempfile.mkdtemp(prefix="quorvex-library-paging-")

    def test_a_large_library_opens_a_page_and_scrolls_to_its_oldest_record(self):
        first, end, folder = (os.path.join(self.shots, n) for n in ("first.png", "end.png", "folder.png"))
        r = self.e.wd(
            "--js", ENABLE, "--js", READY, "--js", SEED,
            "--click", 'main:[data-tab-id="gallery"]',
            "--js", OPENED,
            "--shot", f"main:{first}",
            "--js", SELECT_ALL,
            "--js", SCROLLED,
            "--shot", f"main:{end}",
            "--js", FOLDER,
            "--shot", f"main:{folder}")
        print(f"screenshots: {first} {end} {folder}")
        v = r["values"]
        drawn, count, tabs, newest = v[4]
        self.assertLess(drawn, 500, r)
        self.assertEqual((count, tabs, newest), (f"{COUNT} 张结果图", [str(COUNT), "1500", "500"], f"r-{COUNT - 1}.png"), r)
        # Selection covers every record, drawn or not.
        self.assertEqual(v[6][0], f"已选择 {COUNT} 张", r)
        self.assertEqual(v[7][:4], [COUNT, "r-0", "r-0.png", 64], r)
        self.assertFalse(v[7][4], r)
        n, shown, drawn_there, painted = v[9]
        self.assertLess(n, 500, r)
        # The quick look walks through all records: from the folder's last drawn card (every
        # fourth record, newest first) it goes to the next older record, drawn nowhere.
        self.assertEqual((shown, drawn_there, painted), (f"r-{COUNT - 4 - 4 * (n - 1) - 1}.png", False, True), r)


if __name__ == "__main__":
    unittest.main()
