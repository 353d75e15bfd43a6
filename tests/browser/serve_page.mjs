// The page of `ogt serve --write` in a real browser, on the sample folder: open it with the
// token, click through to the march in the trailing archive, see its roll and notes, play it
// and count the notes the player schedules, change its first note and hear and see the edit
// before anything is written, put it back and see the new sizes, bring in a MIDI file made by
// ogt midi, undo the put back, download a member and a file under their own names, and use
// the page at 1280x800 from the keyboard; then cut the archive as it was after the put back
// and convert the score with the faithful tools to find the edit there.
// A screenshot of each step is kept in the artifacts folder.
//
//   node serve_page.mjs BIN_DIR WORK_DIR ARTIFACTS_DIR
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import puppeteer from 'puppeteer-core';

const [bin, work, artifacts] = process.argv.slice(2);
if (!artifacts) {
  console.error('usage: node serve_page.mjs BIN_DIR WORK_DIR ARTIFACTS_DIR');
  process.exit(2);
}
const tool = (name) => path.join(bin, name);

let failures = 0;
let passes = 0;
function check(what, ok, detail = '') {
  if (ok) {
    passes++;
    console.log('ok: ' + what);
  } else {
    failures++;
    console.log('FAIL: ' + what + (detail ? ' (' + detail + ')' : ''));
  }
}

// Debian's chromium, or another one named by CHROMIUM; never a browser of a package's own.
function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  throw new Error('no chromium on PATH (Debian: apt-get install chromium), or set CHROMIUM');
}

fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });
fs.mkdirSync(artifacts, { recursive: true });
for (const f of fs.readdirSync(artifacts)) fs.rmSync(path.join(artifacts, f));
const game = path.join(work, 'game');
execFileSync(tool('make_samples'), [game]);
const archive = path.join(game, 'sample.dol');
const original = fs.readFileSync(archive);
// A folder and a file named in Japanese, as a fan translation's folder has them.
fs.mkdirSync(path.join(game, '音楽'));
fs.copyFileSync(path.join(game, 'sample28.dat'), path.join(game, '音楽', 'ソフト.BIN'));
const downloads = path.join(work, 'downloads');
fs.mkdirSync(downloads);
// A MIDI file of our own: the march with its first note changed, as ogt midi writes it.
const song = path.join(work, 'song.mid');
{
  const mlo = execFileSync(tool('ogt'), ['extract', '-q', '-c', archive, 'MARCH.MLO']);
  const text = execFileSync(tool('ogt'), ['score', '-q', '-c', '-'], { input: mlo }).toString('latin1')
    .replace('(t1) t132 v13 q7 o4 l8 c8d8', '(t1) t132 v13 q7 o4 l8 g8d8');
  fs.writeFileSync(song, execFileSync(tool('ogt'), ['midi', '-q', '-c', '-'], { input: Buffer.from(text, 'latin1') }));
}

// --open starts the system's opener on a page that leads to the address: here an opener that
// only notes what it was handed.
const fakebin = path.join(work, 'bin');
const opened = path.join(work, 'opened.txt');
fs.mkdirSync(fakebin);
fs.writeFileSync(path.join(fakebin, 'xdg-open'), '#!/bin/sh\nprintf %s "$*" > "$OGT_OPENED"\n', { mode: 0o755 });
const server = spawn(tool('ogt'), ['serve', '--write', '--open', '--port', '0', game], {
  stdio: ['ignore', 'pipe', 'pipe'],
  env: { ...process.env, PATH: fakebin + path.delimiter + process.env.PATH, OGT_OPENED: opened },
});
// A scenario that stops on an error leaves no server behind.
process.on('exit', () => {
  if (server.exitCode === null && server.signalCode === null) server.kill('SIGKILL');
});
let serverErr = '';
server.stderr.on('data', (d) => (serverErr += d));
// 'close' comes once its output is read to the end too, so the last line is there.
const serverExit = new Promise((resolve) => server.on('close', (code, signal) => resolve({ code, signal })));
const address = await new Promise((resolve, reject) => {
  const lines = readline.createInterface({ input: server.stdout });
  lines.once('line', resolve);
  server.once('exit', () => reject(new Error('ogt serve ended: ' + serverErr)));
});
check('ogt serve prints one address on the loopback with a token', /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32}$/.test(address), address);

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ogt-chromium-'));
const args = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
];
// Chromium will not start as root without it; users are not root, so only then.
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: findChromium(),
  headless: true,
  userDataDir: profile,
  args,
  defaultViewport: { width: 1500, height: 1000 },
});

const problems = [];
try {
  // The page that --open handed over leads the browser on to the address.
  const lead = await browser.newPage();
  const handedPage = fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8') : '';
  await lead.goto('file://' + handedPage).catch(() => {});
  await lead.waitForFunction((a) => location.href === a, { timeout: 10000 }, address).catch(() => {});
  check('the page that --open hands over leads the browser to the address', lead.url() === address, lead.url());
  await lead.close();

  const page = await browser.newPage();
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    // The refusal of a file put in place of a member is an answer the page shows.
    if (m.type() === 'error' && !/status of 422/.test(m.text())) problems.push('console: ' + m.text());
  });
  page.on('requestfailed', (r) => {
    // A download is handed to the browser's download manager, which the page no longer sees.
    if (!/\/api\/member\?/.test(r.url())) problems.push('request failed: ' + r.url());
  });
  const asked = []; // the page's requests of the server, in order: "POST /api/roll"
  page.on('request', (r) => asked.push(r.method() + ' ' + new URL(r.url()).pathname));
  page.on('request', (r) => {
    if (!r.url().startsWith(address.replace(/\/\?.*$/, '')) && !r.url().startsWith('blob:')) {
      problems.push('request outside the server: ' + r.url());
    }
  });
  const shot = (name) => page.screenshot({ path: path.join(artifacts, name + '.png'), fullPage: true });

  // 1. The folder, with what info says of each file.
  await page.goto(address);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
  await page.waitForFunction(() => [...document.querySelectorAll('#files td.what')].every((c) => c.textContent), { timeout: 20000 });
  const files = await page.$$eval('#files tbody tr', (rows) => rows.map((r) => r.innerText));
  check('the folder lists the three samples and the folder', files.length === 4 && files[0].startsWith('音楽/') && files.some((f) => f.includes('sample.dol') && f.includes('trailing-directory archive')), files.join(' | '));
  await shot('1-folder');

  // 2. The trailing archive's members, as ogt list shows them.
  await page.click('#files button[data-name="sample.dol"]');
  await page.waitForSelector('#members button[data-index="1"]', { timeout: 20000 });
  const members = await page.$$eval('#members tbody tr', (rows) => rows.map((r) => [...r.cells].slice(0, 4).map((c) => c.innerText).join(' ')));
  check('the archive shows its five members', members.length === 5 && members[1] === '1 0x0000002A 733 MARCH.MLO', members.join(' | '));
  await shot('2-archive');

  // 3. The march: its roll, its notes and its score text.
  await page.click('#members button[data-index="1"]');
  await page.waitForSelector('#events-summary[data-notes]', { timeout: 20000 });
  await page.waitForFunction(() => { const i = document.getElementById('roll'); return i.complete && i.naturalWidth > 0; }, { timeout: 20000 });
  const shownNotes = Number(await page.$eval('#events-summary', (e) => e.getAttribute('data-notes')));
  const served = await page.evaluate(async () => {
    const q = new URLSearchParams(location.search).get('token');
    const r = await fetch('/api/events?token=' + q + '&path=sample.dol&member=1');
    return (await r.json()).notes.length;
  });
  check('the page holds the notes that the events endpoint gives', shownNotes > 100 && shownNotes === served, shownNotes + ' and ' + served);
  const text = await page.$eval('#text', (t) => t.value);
  check('the score text is shown, as ogt score writes it', text.startsWith('(i)') && text.includes('(t1) t132 v13 q7 o4 l8 c8d8e8f8'));
  await shot('3-score');

  // The meter field: the roll drawn again in 3/4, and the MIDI file's link asks for it too.
  const rolled = (src) => page.waitForFunction((before) => { const i = document.getElementById('roll'); return i.src !== before && i.complete && i.naturalWidth > 0; }, { timeout: 20000 }, src);
  const setMeter = (m) => page.$eval('#meter', (f, v) => { f.value = v; f.dispatchEvent(new Event('change')); }, m);
  let rollSrc = await page.$eval('#roll', (i) => i.src);
  const inThree = page.waitForRequest((r) => /\/api\/roll\?.*meter=3%2F4/.test(r.url()), { timeout: 20000 });
  await setMeter('3/4');
  await inThree;
  await rolled(rollSrc);
  const midiLink = await page.$eval('#midi', (a) => a.href);
  check('another meter draws the roll again and goes into the MIDI link', midiLink.includes('meter=3%2F4'), midiLink);
  // The pickup field beside it: the roll drawn again with a pickup bar, the MIDI link too.
  const setPickup = (p) => page.$eval('#pickup', (f, v) => { f.value = v; f.dispatchEvent(new Event('change')); }, p);
  rollSrc = await page.$eval('#roll', (i) => i.src);
  const withPickup = page.waitForRequest((r) => /\/api\/roll\?.*meter=3%2F4.*pickup=1%2F4/.test(r.url()), { timeout: 20000 });
  await setPickup('1/4');
  await withPickup;
  await rolled(rollSrc);
  const pickupLink = await page.$eval('#midi', (a) => a.href);
  check('a pickup bar draws the roll again and goes into the MIDI link', pickupLink.includes('meter=3%2F4') && pickupLink.includes('pickup=1%2F4'), pickupLink);
  rollSrc = await page.$eval('#roll', (i) => i.src);
  await setPickup('');
  await rolled(rollSrc);
  rollSrc = await page.$eval('#roll', (i) => i.src);
  await setMeter('4/4');
  await rolled(rollSrc);

  // 4. Play: the player schedules every note, and the cursor moves over the roll.
  await page.click('#play');
  await page.waitForFunction(() => {
    const s = document.getElementById('play-status');
    return Number(s.dataset.total) > 0 && s.dataset.scheduled === s.dataset.total;
  }, { timeout: 20000 });
  const scheduled = Number(await page.$eval('#play-status', (s) => s.dataset.scheduled));
  check('the player schedules each of the notes', scheduled === shownNotes, scheduled + ' of ' + shownNotes);
  const x0 = await page.$eval('#cursor', (c) => parseFloat(c.style.left));
  await new Promise((r) => setTimeout(r, 1200));
  const x1 = await page.$eval('#cursor', (c) => parseFloat(c.style.left));
  const cursorShown = await page.$eval('#cursor', (c) => !c.hidden);
  check('the cursor moves across the roll while it plays', cursorShown && x1 > x0, x0 + ' -> ' + x1);
  await shot('4-playing');
  await page.click('#stop');

  // 5. Edit the first note of part 1, from C to E: the roll and the notes of the edit, asked
  // for with the text, before anything is written.
  const pitch0 = Number(await page.$eval('#events-summary', (e) => e.dataset.firstPitch));
  const roll0 = await page.$eval('#roll', (i) => i.src);
  asked.length = 0;
  await page.click('#text');
  await page.$eval('#text', (t) => {
    const at = t.value.indexOf('(t1) t132 v13 q7 o4 l8 c8d8') + '(t1) t132 v13 q7 o4 l8 '.length;
    t.setSelectionRange(at, at + 1);
  });
  await page.keyboard.type('e');
  await page.waitForSelector('#events-summary[data-edit="true"]', { timeout: 20000 });
  await page.waitForFunction((src) => { const i = document.getElementById('roll'); return i.src !== src && i.complete && i.naturalWidth > 0; }, { timeout: 20000 }, roll0);
  const pitch1 = Number(await page.$eval('#events-summary', (e) => e.dataset.firstPitch));
  check('the edit is heard: its notes come from the text, its first note a third up', pitch1 === pitch0 + 4, pitch0 + ' -> ' + pitch1);
  check('the roll and the notes of the text are asked for, and nothing is put back', asked.includes('POST /api/roll') && asked.includes('POST /api/events') && !asked.includes('POST /api/replace'), asked.join(', '));
  check('the archive is untouched while the text is edited', fs.readFileSync(archive).equals(original));
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play-status').textContent.startsWith('playing'), { timeout: 20000 });
  check('Play plays the text being edited', Number(await page.$eval('#play-status', (s) => s.dataset.total)) === shownNotes);
  await page.click('#stop');
  await page.waitForSelector('#put-back:not([disabled])', { timeout: 20000 });
  // A command the reader does not know is a warning on its line, before anything is written.
  await page.$eval('#text', (t) => {
    t.value = t.value.replace('(t2) t132 v11', '(t2) t132 x v11');
    t.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForFunction(() => /x: 1 time, not understood/.test(document.getElementById('check').textContent), { timeout: 20000 });
  const remark = await page.$eval('#check', (c) => c.textContent);
  const remarkLine = (await page.$eval('#text', (t) => t.value)).split('\n').findIndex((l) => l.startsWith('(t2) t132 x')) + 1;
  check('an unknown command is a warning with its line', remark.includes('line ' + remarkLine + ': x: 1 time, not understood'), remark);
  await page.$eval('#text', (t) => {
    t.value = t.value.replace('(t2) t132 x v11', '(t2) t132 v11');
    t.dispatchEvent(new Event('input', { bubbles: true }));
  });
  // A mistake is caught with its line before anything goes back.
  await page.$eval('#text', (t) => {
    t.value = t.value.replace('(t3) ', '(t9) ');
    t.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForSelector('#check.bad', { timeout: 20000 });
  const mistake = await page.$eval('#check', (c) => c.textContent);
  const putBackBlocked = await page.$eval('#put-back', (b) => b.disabled);
  check('a broken text is refused with its line', /^line \d+: /.test(mistake) && putBackBlocked, mistake);
  await shot('5-mistake');
  await page.$eval('#text', (t) => {
    t.value = t.value.replace('(t9) ', '(t3) ');
    t.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForSelector('#check.ok', { timeout: 20000 });
  await page.waitForSelector('#put-back:not([disabled])', { timeout: 20000 });
  await page.waitForSelector('#events-summary[data-edit="true"]', { timeout: 20000 });
  await shot('6-edited');

  // 6. Put it back, and see the folder, the members, the details and the score as they are now.
  await page.click('#put-back');
  await page.waitForSelector('#put-result[data-written="true"]', { timeout: 30000 });
  const result = await page.$eval('#put-result', (r) => r.textContent);
  check('the page says the member was put back and the old archive kept', /MARCH\.MLO: replaced in place/.test(result) && result.includes('sample.dol.bak'), result);
  await page.waitForFunction(() => document.getElementById('text').value.includes('l8 e8d8e8f8'), { timeout: 20000 });
  const edited = fs.readFileSync(archive);
  fs.mkdirSync(path.join(work, 'edited'));
  fs.writeFileSync(path.join(work, 'edited', 'sample.dol'), edited);
  const listed = JSON.parse(execFileSync(tool('ogt'), ['list', '--json', archive])).at(0).members[1].length;
  const sizes = await page.evaluate(() => ({
    file: document.querySelector('#files button[data-name="sample.dol"]').closest('tr').dataset.size,
    member: document.querySelector('#members button[data-index="1"]').closest('tr').dataset.length,
    badge: !!document.querySelector('#files button[data-name="sample.dol"]').closest('tr').querySelector('.badge'),
    info: document.getElementById('detail-info').textContent,
    hex: document.getElementById('hex').textContent,
  }));
  check('after the put back the folder shows the new size and the backup', Number(sizes.file) === edited.length && sizes.badge, JSON.stringify(sizes));
  check('after the put back the member and its details show the new length', Number(sizes.member) === listed && sizes.info.includes('(' + listed.toLocaleString('en') + ' bytes)'), JSON.stringify(sizes) + ' ' + listed);
  await shot('7-put-back');

  // 7. A MIDI file of our own brought in: an edit of the score shown, heard before it goes back.
  const chooser = await page.$('#import-file');
  await chooser.uploadFile(song);
  await page.waitForSelector('#import-result[data-imported="true"]', { timeout: 20000 });
  await page.waitForFunction(() => document.getElementById('events-summary').dataset.edit === 'true', { timeout: 20000 });
  await page.waitForSelector('#check.ok', { timeout: 20000 });
  const imported = await page.$eval('#text', (t) => t.value);
  const importedPitch = Number(await page.$eval('#events-summary', (e) => e.dataset.firstPitch));
  check('the MIDI file comes in as an edit of the score, its first note a G', imported.startsWith('(i)') && importedPitch === pitch0 + 7 && fs.readFileSync(archive).equals(edited), importedPitch + ' ' + (await page.$eval('#import-result', (r) => r.textContent)));
  await shot('8-imported');

  // 8. Undo: NAME.bak put back after a confirmation, and the page shows what is there now.
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
  await page.waitForSelector('#undo:not([hidden])', { timeout: 20000 });
  await page.click('#undo');
  await page.waitForSelector('#put-result[data-restored="true"]', { timeout: 20000 });
  await page.waitForFunction(() => document.getElementById('text').value.includes('l8 c8d8e8f8'), { timeout: 20000 });
  const undoneSize = await page.$eval('#files button[data-name="sample.dol"]', (b) => b.closest('tr').dataset.size);
  check('undo asks first, then puts sample.dol.bak back whole', dialogs.length === 1 && dialogs[0].includes('sample.dol.bak') && fs.readFileSync(archive).equals(original) && Number(undoneSize) === original.length, dialogs.join() + ' ' + undoneSize);
  await shot('9-undone');

  // 9. Downloads under their own names: a member, and a file named in Japanese.
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  const downloaded = async (name) => {
    for (let i = 0; i < 100 && !fs.existsSync(path.join(downloads, name)); i++) await new Promise((r) => setTimeout(r, 100));
    return fs.existsSync(path.join(downloads, name)) ? fs.readFileSync(path.join(downloads, name)) : null;
  };
  await page.click('#members a.download[data-index="1"]');
  const member = await downloaded('MARCH.MLO');
  const march = execFileSync(tool('ogt'), ['extract', '-q', '-c', archive, 'MARCH.MLO']);
  check('a member downloads under its own name, its bytes', member !== null && member.equals(march), fs.readdirSync(downloads).join());
  await page.click('#files button[data-name="音楽"]');
  await page.waitForSelector('#files button[data-name="ソフト.BIN"]', { timeout: 20000 });
  const crumbs = await page.$eval('#crumbs', (c) => c.textContent);
  check('the crumbs name the folder as ogt does', crumbs === 'top / 音楽', crumbs);
  await page.click('#files button[data-name="ソフト.BIN"]');
  await page.waitForFunction(() => document.getElementById('detail-title').textContent === 'ソフト.BIN', { timeout: 20000 });
  await page.click('#download');
  const soft = await downloaded('ソフト.BIN');
  check('a file named in Japanese downloads under its own name', soft !== null && soft.equals(fs.readFileSync(path.join(game, '音楽', 'ソフト.BIN'))), fs.readdirSync(downloads).join());

  // 10. At 1280x800: three panes, no sideways scrolling of the page, the roll whole in its
  // pane; Tab to a member, Enter opens it, Space plays and stops.
  await page.setViewport({ width: 1280, height: 800 });
  await page.click('#crumbs button');
  await page.waitForSelector('#files button[data-name="sample.dol"]', { timeout: 20000 });
  await page.click('#files button[data-name="sample.dol"]');
  await page.waitForSelector('#members button[data-index="2"]', { timeout: 20000 });
  await page.focus('#members button[data-index="0"]');
  await page.keyboard.press('Tab'); // past its download link
  await page.keyboard.press('Tab');
  const focused = await page.evaluate(() => document.activeElement.dataset.index);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('detail-title').textContent.endsWith('MARCH.MLO') && document.getElementById('detail-pane').dataset.ready === 'true', { timeout: 20000 });
  await page.waitForFunction(() => { const i = document.getElementById('roll'); return i.complete && i.naturalWidth > 0; }, { timeout: 20000 });
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('play-status').textContent.startsWith('playing'), { timeout: 20000 });
  await page.keyboard.press('Space');
  const stopped = await page.$eval('#play-status', (s) => s.textContent);
  check('Tab reaches the members, Enter opens one, Space plays and stops it', focused === '1' && stopped.startsWith('stopped'), focused + ' ' + stopped);
  const layout = await page.evaluate(() => {
    const pane = document.getElementById('detail-pane').getBoundingClientRect();
    const roll = document.getElementById('roll').getBoundingClientRect();
    return {
      page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      roll: roll.left >= pane.left && roll.right <= pane.right + 0.5,
      panes: [...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => Math.round(s.getBoundingClientRect().top)),
    };
  });
  check('at 1280x800 the three panes sit side by side, the page does not scroll sideways, the roll fits its pane', layout.page <= 0 && layout.roll && layout.panes.length === 3 && new Set(layout.panes).size === 1, JSON.stringify(layout));
  await page.screenshot({ path: path.join(artifacts, '10-workbench.png') });

  // 11. Another file in place of the march: refused with what it looks like, put in only when
  // asked again.
  const before = fs.readFileSync(archive);
  const other = await page.$('#replace-file');
  await other.uploadFile(song);
  await page.waitForSelector('#replace-force:not([hidden])', { timeout: 20000 });
  const refusal = await page.$eval('#put-result', (m) => m.textContent);
  check('a MIDI file in place of an MLO score is refused, saying what it looks like', fs.readFileSync(archive).equals(before) && /song\.mid/.test(refusal), refusal);
  await shot('11-refused');
  await page.click('#replace-force');
  await page.waitForSelector('#put-result[data-written="true"]', { timeout: 20000 });
  const forcedIn = execFileSync(tool('ogt'), ['extract', '-q', '-c', archive, 'MARCH.MLO']);
  check('asked again, it is put in', forcedIn.equals(fs.readFileSync(song)));

  check('no errors in the page, and no request left the server', problems.length === 0, problems.join('; '));
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}

// The opener's command line, which every local user may read, holds no token; the page it was
// handed is this user's alone, and the browser goes on from it to the address.
const handed = fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8') : '';
const token = address.slice(address.indexOf('token=') + 6);
check('--open hands the opener a page of this user\'s, not the address', handed !== '' && !handed.includes(token) && fs.existsSync(handed) && (fs.statSync(handed).mode & 0o077) === 0 && (fs.statSync(path.dirname(handed)).mode & 0o077) === 0, handed);

// The archive as the game's tools see it: cut, convert, and the edit is there.
check('the old archive is kept as sample.dol.bak', fs.readFileSync(archive + '.bak').equals(original));
execFileSync(tool('Quenby_Dol_RuvSlicer'), [path.join(work, 'edited', 'sample.dol')]);
const converted = path.join(work, 'march.txt');
execFileSync(tool('PELTRANS'), [path.join(work, 'edited', 'MARCH.MLO'), converted]);
const back = fs.readFileSync(converted, 'latin1');
check('the cutter and PELTRANS read the edit back from the archive', back.includes('(t1) t132 v13 q7 o4 l8 e8d8e8f8'));

// Ctrl-C stops the server cleanly.
server.kill('SIGINT');
const exit = await serverExit;
check('ogt serve stops on Ctrl-C with status 0', exit.code === 0 && /stopped/.test(serverErr), JSON.stringify(exit) + ' ' + serverErr);

console.log(passes + ' passed, ' + failures + ' failed');
process.exit(failures === 0 ? 0 : 1);
