// The page of `ogt serve`: the folder's files, an archive's members, a file's or member's
// details, and for a score its roll, a player and its text. Every text from a file or an
// archive is put into the page as text (textContent), never as markup.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);

// ---- requests -------------------------------------------------------------------------

// Bytes given as hex, as a query value: every byte percent-encoded, so that a name of any
// bytes reaches the server as it is.
function hexQuery(hex) {
  return hex.replace(/../g, (h) => '%' + h);
}

function query(params) {
  let q = 'token=' + encodeURIComponent(token);
  for (const [k, v] of Object.entries(params)) {
    if (v === undefined || v === null) continue;
    q += '&' + k + '=' + (k === 'path' || k === 'name' ? hexQuery(v) : encodeURIComponent(String(v)));
  }
  return q;
}

function apiUrl(endpoint, params) {
  return '/api/' + endpoint + '?' + query(params);
}

async function failure(response) {
  try {
    const j = await response.json();
    return new Error(j.error || response.statusText);
  } catch {
    return new Error(response.status + ' ' + response.statusText);
  }
}

async function getJson(endpoint, params) {
  const r = await fetch(apiUrl(endpoint, params));
  if (!r.ok) throw await failure(r);
  return r.json();
}

async function getBytes(endpoint, params) {
  const r = await fetch(apiUrl(endpoint, params));
  if (!r.ok) throw await failure(r);
  return { bytes: new Uint8Array(await r.arrayBuffer()), headers: r.headers };
}

async function post(endpoint, params, body) {
  const r = await fetch(apiUrl(endpoint, params), {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream' },
    body,
  });
  const j = await r.json().catch(() => ({ error: r.statusText }));
  return { ok: r.ok, status: r.status, json: j };
}

// A POST whose answer is bytes (a roll, a score text), or the error it says.
async function postBytes(endpoint, params, body) {
  const r = await fetch(apiUrl(endpoint, params), {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream' },
    body,
  });
  if (!r.ok) throw await failure(r);
  return { bytes: new Uint8Array(await r.arrayBuffer()), headers: r.headers };
}

// Text as UTF-8 bytes in hex, as a name of the page goes into a query.
function hexOfText(text) {
  return Array.from(new TextEncoder().encode(text), (b) => b.toString(16).padStart(2, '0')).join('');
}

// ---- text ---------------------------------------------------------------------------

// A name as a terminal would show it: control characters as \xNN.
function shown(text) {
  return text.replace(/[\u0000-\u001f\u007f]/g,
    (c) => '\\x' + c.charCodeAt(0).toString(16).padStart(2, '0').toUpperCase());
}

// A name from JSON: as ogt shows it, its decoded text, or its bytes with all but printable
// ASCII as \xNN.
function nameOf(entry) {
  if (typeof entry.shown === 'string') return entry.shown;
  if (entry.name !== null && entry.name !== undefined) return shown(entry.name);
  return entry.name_bytes.replace(/../g, (h) => {
    const b = parseInt(h, 16);
    return b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '\\x' + h.toUpperCase();
  });
}

function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('data-')) e.setAttribute(k, v);
    else e[k] = v;
  }
  for (const c of children) e.append(c);
  return e;
}

function setMessages(list, lines) {
  list.replaceChildren(...(lines || []).map((l) =>
    el('li', { text: l, class: / warning: /.test(l) ? '' : 'failed' })));
}

function hex8(n) {
  return '0x' + n.toString(16).toUpperCase().padStart(8, '0');
}

function size(n) {
  return n === undefined ? '' : n.toLocaleString('en');
}

// Code page 932 both ways: the score texts are bytes as the game stores them.
const sjisDecoder = new TextDecoder('shift_jis', { fatal: true });
let sjisTable = null;

function sjisEncoder() {
  if (sjisTable) return sjisTable;
  sjisTable = new Map();
  const one = new TextDecoder('shift_jis', { fatal: true });
  const add = (bytes) => {
    try {
      const c = one.decode(bytes);
      if (c.length >= 1 && !sjisTable.has(c)) sjisTable.set(c, bytes);
    } catch { /* not a character */ }
  };
  for (let b = 0; b < 0x80; b++) add(Uint8Array.of(b));
  for (let b = 0xa1; b <= 0xdf; b++) add(Uint8Array.of(b));
  for (let lead = 0x81; lead <= 0xfc; lead++) {
    if (lead > 0x9f && lead < 0xe0) continue;
    for (let trail = 0x40; trail <= 0xfc; trail++) {
      if (trail !== 0x7f) add(Uint8Array.of(lead, trail));
    }
  }
  return sjisTable;
}

// The text as code page 932 bytes, or the first line holding a character it lacks.
function encodeSjis(text) {
  const table = sjisEncoder();
  const out = [];
  let line = 1;
  for (const c of text) {
    if (c === '\n') line++;
    const b = table.get(c);
    if (!b) return { error: { line, message: 'the character "' + c + '" is not in code page 932, which the score holds' } };
    for (const x of b) out.push(x);
  }
  return { bytes: Uint8Array.from(out) };
}

// ---- the folder ---------------------------------------------------------------------

const state = {
  session: null,
  dir: '',          // hex of the directory's path
  archive: null,    // {path, listing}
  subject: null,    // {path, member, name}
  scoreParams: null, // what the subject's score, roll and MIDI file are asked for with
};

async function showFolder(pathHex) {
  state.dir = pathHex;
  const body = $('files').tBodies[0];
  body.replaceChildren();
  $('files-error').hidden = true;
  let listing;
  try {
    listing = await getJson('files', { path: pathHex });
  } catch (e) {
    $('files-error').textContent = e.message;
    $('files-error').hidden = false;
    return;
  }
  showCrumbs(listing.crumbs || []);
  $('files-more').hidden = !listing.truncated;
  $('files-more').textContent = listing.truncated ? 'More files than the page lists; the first ' +
    listing.entries.length + ' are shown.' : '';
  const pending = [];
  for (const e of listing.entries) {
    const name = nameOf(e) + (e.kind === 'directory' ? '/' : '');
    const what = el('td', { class: 'what' });
    const button = el('button', { class: 'link', type: 'button', text: name, 'data-name': e.name || '', 'data-path': e.path_bytes });
    const cell = el('td', {}, button);
    if (e.backup) cell.append(' ', el('span', { class: 'badge', text: 'backup', title: 'its old bytes are kept beside it as NAME.bak; Undo puts them back' }));
    const row = el('tr', { 'data-size': String(e.size ?? '') }, cell, el('td', { class: 'num', text: size(e.size) }), what);
    if (state.archive && state.archive.path === e.path_bytes) {
      row.classList.add('chosen');
      state.archive.entry = e;
    } else if (state.subject && state.subject.member === null && state.subject.path === e.path_bytes) {
      row.classList.add('chosen');
      state.subject.entry = e;
    }
    body.append(row);
    if (e.outside) {
      button.disabled = true;
      what.textContent = 'a link out of the folder, not read';
    } else if (e.kind === 'directory') {
      what.textContent = 'folder';
      button.onclick = () => showFolder(e.path_bytes);
    } else if (e.kind === 'special') {
      button.disabled = true;
      what.textContent = 'not a regular file, not read';
    } else {
      button.onclick = () => openFile(e, row);
      pending.push(() => describeFile(e, what, button));
    }
  }
  // What `ogt info` says of each, a few at a time.
  const next = async () => {
    while (pending.length) await pending.shift()();
  };
  await Promise.all([next(), next(), next(), next()]);
}

// The folders on the way, each named as ogt shows it.
function showCrumbs(list) {
  const crumbs = $('crumbs');
  crumbs.replaceChildren(el('button', { class: 'link', type: 'button', text: 'top', onclick: () => showFolder('') }));
  for (const c of list) {
    crumbs.append(' / ', el('button', { class: 'link', type: 'button', text: c.shown, onclick: () => showFolder(c.path_bytes) }));
  }
}

function describeInfo(info) {
  if (!info.recognised) return 'not recognised';
  const c = info.candidates[0];
  return c.title + ' (' + c.confidence + ')';
}

async function describeFile(entry, cell, button) {
  try {
    const info = await getJson('info', { path: entry.path_bytes });
    cell.textContent = describeInfo(info);
    cell.title = info.recognised ? info.candidates[0].evidence : '';
    entry.info = info;
    button.setAttribute('data-format', info.recognised ? info.candidates[0].format : '');
  } catch (e) {
    cell.textContent = e.message;
    cell.classList.add('error');
  }
}

function choose(row) {
  for (const r of row.parentElement.querySelectorAll('tr.chosen')) r.classList.remove('chosen');
  row.classList.add('chosen');
}

async function openFile(entry, row) {
  choose(row);
  const info = entry.info || await getJson('info', { path: entry.path_bytes }).catch(() => null);
  const format = info && info.recognised ? info.candidates[0].format : '';
  if (['slot26', 'slot28', 'trailing'].includes(format) || !format) {
    // A file not recognised may be a damaged archive: its listing says why, and it can be
    // read as the format the user picks.
    await showArchive(entry, null);
  } else {
    $('members-pane').hidden = true;
    state.archive = null;
  }
  await showDetail({ path: entry.path_bytes, member: null, title: nameOf(entry), entry });
}

// ---- an archive ---------------------------------------------------------------------

const ARCHIVE_FORMATS = {
  slot28: 'slot archive, 28-byte slots',
  slot26: 'slot archive, 26-byte slots',
  trailing: 'trailing-directory archive',
};

async function showArchive(entry, format) {
  const listing = await getJson('list', { path: entry.path_bytes, format });
  state.archive = { path: entry.path_bytes, name: nameOf(entry), entry, listing, format };
  $('members-pane').hidden = false;
  $('archive-title').textContent = nameOf(entry);
  const slots = listing.format !== 'trailing';
  $('index-head').textContent = slots ? 'slot' : 'entry';
  const count = (listing.members || []).length;
  $('archive-format').textContent = listing.format
    ? (ARCHIVE_FORMATS[listing.format] || listing.format) +
      ', ' + count + (count === 1 ? ' member' : ' members') + (format ? ', read as told' : '')
    : '';
  setMessages($('archive-messages'), listing.messages);
  const formats = $('archive-read-as');
  formats.replaceChildren();
  if (!listing.members) {
    formats.append('Read it as: ');
    Object.entries(ARCHIVE_FORMATS).forEach(([key, title], i) => {
      if (i > 0) formats.append(' · ');
      formats.append(el('button', { class: 'link', type: 'button', text: title, 'data-format': key,
        onclick: () => showArchive(entry, key) }));
    });
  }
  $('members').hidden = !listing.members;
  const body = $('members').tBodies[0];
  body.replaceChildren();
  for (const m of listing.members || []) {
    const index = slots ? m.slot : m.entry;
    const name = nameOf(m);
    const button = el('button', { class: 'link', type: 'button', text: name, 'data-index': String(index) });
    // Saved under the member's own name (the server says it).
    const download = el('a', { class: 'download', href: apiUrl('member', { path: entry.path_bytes, member: index, format }),
      download: '', text: '\u2193', title: 'Download ' + name, 'data-index': String(index) });
    download.setAttribute('aria-label', 'Download ' + name);
    const row = el('tr', { class: m.problem ? 'problem' : '', 'data-length': String(m.length) },
      el('td', { class: 'num', text: String(index) }),
      el('td', { class: 'num', text: hex8(m.offset) }),
      el('td', { class: 'num', text: size(m.length) }),
      el('td', { title: m.problem || '' }, button),
      el('td', {}, m.problem ? '' : download));
    button.onclick = () => {
      choose(row);
      showDetail({ path: entry.path_bytes, member: index, format, title: nameOf(entry) + ' : ' + name, nameBytes: m.name_bytes });
    };
    body.append(row);
  }
}

// ---- a file's or member's details ---------------------------------------------------

let detailGeneration = 0;

async function showDetail(subject) {
  const generation = ++detailGeneration;
  player.stop();
  state.subject = subject;
  $('detail-pane').hidden = false;
  $('detail-pane').dataset.ready = 'false';
  $('detail-title').textContent = subject.title;
  $('detail-info').textContent = '';
  $('hex').textContent = '';
  $('score').hidden = true;
  setMessages($('detail-messages'), []);
  const params = { path: subject.path, member: subject.member, format: subject.format };
  $('download').href = apiUrl('member', params);
  $('replace-box').hidden = !(state.session.write && subject.member !== null);
  $('replace-force').hidden = true;
  $('put-result').textContent = '';
  setMessages($('put-messages'), []);
  showUndo();
  try {
    const info = await getJson('info', params);
    if (generation !== detailGeneration) return;
    $('detail-info').textContent = (info.recognised
      ? describeInfo(info) + ': ' + info.candidates[0].evidence
      : 'not recognised') + ' (' + size(info.size) + ' bytes)';
    setMessages($('detail-messages'), (info.messages || []).concat((info.tempo_conflicts || []).map((t) => 'tempo: ' + t)));
    const format = info.recognised ? info.candidates[0].format : '';
    subject.score = ['mlo', 'score-text', 'lzss'].includes(format);
  } catch (e) {
    $('detail-info').textContent = e.message;
    $('detail-info').className = 'error';
  }
  try {
    const { bytes, headers } = await getBytes('member', { ...params, limit: 256 });
    if (generation !== detailGeneration) return;
    $('hex').textContent = hexView(bytes, Number(headers.get('X-Ogt-Size') || bytes.length));
  } catch (e) {
    $('hex').textContent = e.message;
  }
  if (subject.score) await showScore(subject, generation);
  if (generation === detailGeneration) $('detail-pane').dataset.ready = 'true';
}

function hexView(bytes, total) {
  const lines = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const row = bytes.subarray(at, at + 16);
    const hex = Array.from(row, (b) => b.toString(16).padStart(2, '0')).join(' ');
    const text = Array.from(row, (b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.')).join('');
    lines.push(at.toString(16).padStart(8, '0') + '  ' + hex.padEnd(47) + '  ' + text);
  }
  if (total > bytes.length) lines.push('... ' + size(total - bytes.length) + ' more bytes');
  return lines.join('\n');
}

// The file an undo would put its NAME.bak back into: the archive shown, or the file itself.
function undoTarget() {
  if (!state.session.write) return null;
  const s = state.subject;
  if (state.archive && (!s || s.member !== null)) return state.archive.entry;
  return s && s.entry ? s.entry : null;
}

function showUndo() {
  const target = undoTarget();
  const button = $('undo');
  button.hidden = !(target && target.backup);
  if (target) button.textContent = 'Undo: put ' + nameOf(target) + '.bak back';
}

$('undo').addEventListener('click', async () => {
  const target = undoTarget();
  if (!target) return;
  const result = $('put-result');
  if (!confirm('Put ' + nameOf(target) + '.bak back in place of ' + nameOf(target) +
      '? Every change made since it was kept is undone.')) return;
  const r = await post('restore', { path: target.path_bytes }, new Uint8Array());
  if (!r.ok) {
    result.textContent = r.json.error;
    result.className = 'status bad';
    return;
  }
  const said = shown(r.json.file) + ': ' + shown(r.json.restored_from) + ' put back, ' + size(r.json.size) + ' bytes';
  await showAgain();
  result.textContent = said;
  result.className = 'status ok';
  result.setAttribute('data-restored', 'true');
});

// After a change: the folder, the archive's members, the details and the bytes as they are now.
async function showAgain() {
  const subject = state.subject;
  await showFolder(state.dir);
  if (state.archive) {
    await showArchive(state.archive.entry, state.archive.format);
    if (subject && subject.member !== null) {
      const b = document.querySelector('#members button[data-index="' + subject.member + '"]');
      if (b) choose(b.closest('tr'));
    }
  }
  if (subject) await showDetail(subject);
}

// ---- a score ------------------------------------------------------------------------

async function showScore(subject, generation) {
  const params = { path: subject.path, member: subject.member, format: subject.format };
  let text;
  try {
    text = await getBytes('score', params);
  } catch {
    return; // not a score
  }
  if (generation !== detailGeneration) return;
  $('score').hidden = false;
  subject.digest = text.headers.get('X-Ogt-Digest');
  subject.kind = text.headers.get('X-Ogt-Score-Kind');
  state.scoreParams = params;
  $('midi').href = apiUrl('midi', { ...params, ...bars() });
  showText(subject, text.bytes);
  await Promise.all([showRoll(params, generation), loadEvents(params, generation)]);
}

function showText(subject, bytes) {
  const area = $('text');
  let decoded = null;
  try {
    decoded = sjisDecoder.decode(bytes);
  } catch {
    decoded = null;
  }
  const editable = state.session.write && decoded !== null;
  area.value = decoded !== null ? decoded : new TextDecoder('shift_jis').decode(bytes);
  area.readOnly = !editable;
  subject.original = area.value;
  $('check').textContent = '';
  $('check').className = 'status';
  $('put-result').textContent = '';
  $('put-back').hidden = !editable;
  $('put-back').disabled = true;
  $('put-back').textContent = subject.member === null ? 'Save ' + subject.title
    : 'Put back into ' + (state.archive ? state.archive.name : 'the archive');
  $('import-box').hidden = !editable;
  $('import-result').textContent = '';
  $('import-result').removeAttribute('data-imported');
  $('text-note').textContent = decoded === null
    ? 'The text holds bytes that are not code page 932 characters: shown with stand-ins, not editable here.'
    : editable
      ? 'Edit the text: it is read, drawn and played as you type, and ' +
        (subject.member === null ? 'saved' : 'put back into the archive') + ' whole (' +
        (state.session.backup ? 'the old bytes kept as NAME.bak first' : 'no backup kept') + ').'
      : 'Read only: start ogt serve with --write to edit a score and put it back.';
}

// The bars the roll and the MIDI file are drawn and written in: the meter and a pickup bar
// before them (N/D each; an MLO score keeps neither).
function bars() {
  const m = $('meter').value.trim();
  const p = $('pickup').value.trim();
  return { meter: m === '' ? undefined : m, pickup: p === '' ? undefined : p };
}

// The roll of the subject, or of the text being edited when `text` (its bytes) is given.
async function showRoll(params, generation, text) {
  const img = $('roll');
  const p = { ...params, ...bars() };
  try {
    const { bytes, headers } = text ? await postBytes('roll', p, text) : await getBytes('roll', p);
    if (generation !== detailGeneration) return;
    const plot = JSON.parse(headers.get('X-Ogt-Roll-Plot'));
    if (img.src.startsWith('blob:')) URL.revokeObjectURL(img.src);
    img.src = URL.createObjectURL(new Blob([bytes], { type: 'image/svg+xml' }));
    img.width = Math.round(plot.picture_width);
    img.height = Math.round(plot.picture_height);
    player.plot = plot;
  } catch (e) {
    img.removeAttribute('src');
    img.alt = e.message;
    player.plot = null;
  }
}

async function loadEvents(params, generation, text) {
  try {
    let events;
    if (text) {
      const r = await post('events', params, text);
      if (!r.ok) throw new Error(r.json.error);
      events = r.json;
    } else {
      events = await getJson('events', params);
    }
    if (generation !== detailGeneration) return;
    // A row per note, its fields named once.
    const fields = events.note_fields;
    events.notes = events.notes.map((row) => Object.fromEntries(fields.map((f, i) => [f, row[i]])));
    player.load(events);
    const notes = events.notes.length;
    const parts = new Set(events.notes.map((n) => n.part)).size;
    const tempos = events.tempos.map((t) => 't' + t.tempo).join(', ');
    $('events-summary').textContent = notes + (notes === 1 ? ' note' : ' notes') + ' in ' + parts +
      (parts === 1 ? ' part' : ' parts') + ', ' + clock(events.seconds) + ', tempo ' + tempos;
    $('events-summary').setAttribute('data-notes', String(notes));
    $('events-summary').setAttribute('data-first-pitch', notes ? String(events.notes[0].pitch) : '');
    $('events-summary').setAttribute('data-edit', text ? 'true' : 'false');
    setMessages($('score-messages'), events.messages);
  } catch (e) {
    player.load(null);
    $('events-summary').textContent = e.message;
  }
}

function clock(seconds) {
  const s = Math.round(seconds);
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

// ---- editing ------------------------------------------------------------------------

let checkTimer = null;
let checkGeneration = 0;

$('text').addEventListener('input', () => {
  $('put-back').disabled = true;
  clearTimeout(checkTimer);
  checkTimer = setTimeout(checkText, 250);
});

async function checkText() {
  const generation = ++checkGeneration;
  const status = $('check');
  delete status.dataset.line;
  const encoded = encodeSjis($('text').value);
  if (encoded.error) {
    status.textContent = 'line ' + encoded.error.line + ': ' + encoded.error.message;
    status.className = 'status bad';
    status.dataset.line = String(encoded.error.line);
    return;
  }
  const r = await post('check', {}, encoded.bytes);
  if (generation !== checkGeneration) return;
  if (!r.ok) {
    status.textContent = r.json.error;
    status.className = 'status bad';
  } else if (!r.json.ok) {
    status.textContent = 'line ' + r.json.error.line + ': ' + r.json.error.message;
    status.className = 'status bad';
    status.dataset.line = String(r.json.error.line);
  } else {
    const warnings = r.json.warnings.map((w) => (w.line ? 'line ' + w.line + ': ' : '') + w.message);
    status.textContent = 'reads as a score: ' + r.json.notes + ' notes' + (warnings.length ? '; ' + warnings.join('; ') : '');
    status.className = warnings.length ? 'status ok warned' : 'status ok';
    if (r.json.warnings.length && r.json.warnings[0].line) status.dataset.line = String(r.json.warnings[0].line);
    $('put-back').disabled = $('text').value === state.subject.original;
    await previewEdit(encoded.bytes, generation);
  }
}

// The roll and the notes of the text as it is now, before anything is put back: the player
// then plays the edit.
async function previewEdit(bytes, generation) {
  const subject = state.subject;
  const params = { path: subject.path, member: subject.member, name: subject.nameBytes };
  player.stop();
  const detail = detailGeneration;
  await Promise.all([showRoll(params, detail, bytes), loadEvents(params, detail, bytes)]);
  if (generation === checkGeneration) $('events-summary').setAttribute('data-checked', String(generation));
}

// Another meter or pickup: the roll drawn again (of the edit, where there is one) and the MIDI
// file's link.
for (const field of ['meter', 'pickup']) {
  $(field).addEventListener('change', () => {
    if (!state.subject || $('score').hidden || !state.scoreParams) return;
    $('midi').href = apiUrl('midi', { ...state.scoreParams, ...bars() });
    if ($('text').value !== state.subject.original) $('text').dispatchEvent(new Event('input'));
    else showRoll(state.scoreParams, detailGeneration);
  });
}

// A click on a line's error selects that line of the text.
$('check').addEventListener('click', () => {
  const line = Number($('check').dataset.line || 0);
  if (!line) return;
  const text = $('text').value;
  let start = 0;
  for (let n = 1; n < line && start >= 0; n++) start = text.indexOf('\n', start) + 1;
  if (start < 0) return;
  const end = text.indexOf('\n', start);
  const area = $('text');
  area.focus();
  area.setSelectionRange(start, end < 0 ? text.length : end);
});

$('put-back').addEventListener('click', async () => {
  const subject = state.subject;
  const encoded = encodeSjis($('text').value);
  if (encoded.error) return;
  $('put-back').disabled = true;
  const result = $('put-result');
  result.textContent = 'putting it back...';
  result.className = 'status';
  result.removeAttribute('data-written');
  await putBack(subject, { path: subject.path, member: subject.member, format: subject.format, digest: subject.digest }, encoded.bytes);
});

// Sends the new bytes; says what was written, then shows everything as it is now.
async function putBack(subject, params, bytes) {
  const result = $('put-result');
  const r = await post('replace', params, bytes);
  if (!r.ok) {
    // The first line says why; the rest below it.
    const lines = r.json.messages || [];
    result.textContent = lines.length ? lines[0] : r.json.error;
    result.className = 'status bad';
    setMessages($('put-messages'), lines.slice(1));
    return r;
  }
  setMessages($('put-messages'), []);
  const backup = r.json.backup.outcome === 'written' ? '; the old bytes kept as ' + shown(r.json.backup.name)
    : r.json.backup.outcome === 'existing' ? '; ' + shown(r.json.backup.name) + ' was there already and is kept as it was' : '';
  let said;
  if (!r.json.written) {
    said = 'nothing changed, nothing written';
  } else if (subject.member === null) {
    said = shown(r.json.file) + ' written, ' + size(r.json.new_size) + ' bytes' + backup;
  } else {
    const m = r.json.members.find((x) => (x.slot ?? x.entry) === subject.member);
    said = nameOf(m) + ': ' + m.action + ', ' + size(m.length) + ' bytes at ' + hex8(m.offset) + '; ' +
      shown(r.json.archive) + ' written, ' + size(r.json.new_size) + ' bytes' + backup;
  }
  await showAgain();
  result.textContent = said;
  result.className = 'status ok';
  result.setAttribute('data-written', String(r.json.written));
  return r;
}

// ---- bringing music in ----------------------------------------------------------------

// A MIDI or MusicXML file read as ogt import reads it, into the text as an edit of the score
// shown: heard and seen at once, put back only when asked.
async function importFile(file) {
  const res = $('import-result');
  res.removeAttribute('data-imported');
  res.textContent = 'reading ' + file.name + '...';
  res.className = 'status';
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const { bytes: text, headers } = await postBytes('import', { name: hexOfText(file.name) }, bytes);
    const report = JSON.parse(headers.get('X-Ogt-Report') || 'null');
    $('text').value = new TextDecoder('shift_jis').decode(text);
    $('text').dispatchEvent(new Event('input'));
    const left = report && report.left_out ? report.left_out.length : 0;
    res.textContent = file.name + ': ' + (report ? report.written + ' of ' + report.notes + ' notes taken in' +
      (left ? ', ' + left + ' left out (no free part)' : '') : 'read') +
      '. It is an edit of this score now: hear it, then put it back.';
    res.className = 'status ok';
    res.setAttribute('data-imported', 'true');
  } catch (e) {
    res.textContent = file.name + ': ' + e.message;
    res.className = 'status bad';
  }
}

$('import-file').addEventListener('change', (ev) => {
  if (ev.target.files.length) importFile(ev.target.files[0]);
  ev.target.value = '';
});
$('text').addEventListener('dragover', (ev) => {
  if (!$('import-box').hidden) ev.preventDefault();
});
$('text').addEventListener('drop', (ev) => {
  if ($('import-box').hidden || !ev.dataTransfer.files.length) return;
  ev.preventDefault();
  importFile(ev.dataTransfer.files[0]);
});

// Any file in place of the member, checked as ogt replace checks it; a refused one goes in
// only when asked again.
let refusedFile = null;

async function replaceWithFile(file, force) {
  const subject = state.subject;
  const result = $('put-result');
  result.removeAttribute('data-written');
  $('replace-force').hidden = true;
  const params = { path: subject.path, member: subject.member, format: subject.format };
  // The digest of the member as the page has it now.
  const { headers } = await getBytes('member', params);
  const bytes = new Uint8Array(await file.arrayBuffer());
  const r = await putBack(subject, { ...params, digest: headers.get('X-Ogt-Digest'), raw: 1, name: hexOfText(file.name), force: force ? 1 : undefined }, bytes);
  refusedFile = !r.ok && r.status === 422 ? file : null;
  $('replace-force').hidden = !refusedFile || force;
  if (refusedFile) $('replace-force').textContent = 'Put ' + file.name + ' in anyway';
}

$('replace-file').addEventListener('change', (ev) => {
  if (ev.target.files.length) replaceWithFile(ev.target.files[0], false);
  ev.target.value = '';
});
$('replace-force').addEventListener('click', () => {
  if (refusedFile) replaceWithFile(refusedFile, true);
});

// ---- the player ---------------------------------------------------------------------

// One oscillator per note, square for the upper parts and triangle for the lower ones, as
// the sound chips of the machines these games ran on; drum strokes as short noise bursts.
const player = {
  events: null,
  plot: null,
  audio: null,
  start: 0,
  next: 0,        // the next note to schedule
  scheduled: 0,
  timer: null,
  frame: null,
  noise: null,

  load(events) {
    this.stop();
    this.events = events;
    this.status(events ? events.notes.length + ' notes' : '');
    $('play').disabled = !events || events.notes.length === 0;
  },

  status(text) {
    $('play-status').textContent = text;
    $('play-status').setAttribute('data-scheduled', String(this.scheduled));
    $('play-status').setAttribute('data-total', String(this.events ? this.events.notes.length : 0));
  },

  play() {
    if (!this.events) return;
    this.stop();
    this.audio = new AudioContext();
    this.audio.resume();
    const master = this.audio.createGain();
    master.gain.value = 0.25;
    master.connect(this.audio.destination);
    this.master = master;
    this.noise = this.audio.createBuffer(1, this.audio.sampleRate * 0.3, this.audio.sampleRate);
    const data = this.noise.getChannelData(0);
    for (let i = 0; i < data.length; i++) data[i] = Math.random() * 2 - 1;
    // The notes sorted by time; scheduled a stretch ahead so that a long tune costs little.
    this.order = this.events.notes.slice().sort((a, b) => a.time - b.time);
    this.start = this.audio.currentTime + 0.15;
    this.next = 0;
    this.scheduled = 0;
    this.pump();
    this.timer = setInterval(() => this.pump(), 250);
    $('play').disabled = true;
    $('stop').disabled = false;
    $('cursor').hidden = !this.plot;
    const tick = () => {
      this.moveCursor();
      if (this.audio) this.frame = requestAnimationFrame(tick);
    };
    tick();
  },

  pump() {
    const now = this.audio.currentTime - this.start;
    const horizon = now + 30;
    let batch = 0;
    while (this.next < this.order.length && this.order[this.next].time < horizon && batch < 5000) {
      this.note(this.order[this.next]);
      this.next++;
      this.scheduled++;
      batch++;
    }
    this.status('playing: ' + this.scheduled + ' of ' + this.order.length + ' notes scheduled');
    if (now > this.events.seconds + 0.5) this.stop(true);
  },

  note(n) {
    const a = this.audio;
    const t = this.start + n.time;
    const end = t + Math.max(n.length, 0.02);
    const gain = a.createGain();
    const level = (n.velocity / 127) * 0.3;
    gain.gain.setValueAtTime(0, t);
    gain.gain.linearRampToValueAtTime(level, t + 0.004);
    gain.gain.setValueAtTime(level, Math.max(t + 0.004, end - 0.01));
    gain.gain.linearRampToValueAtTime(0, end);
    gain.connect(this.master);
    if (n.stroke) {
      const src = a.createBufferSource();
      src.buffer = this.noise;
      const filter = a.createBiquadFilter();
      // Bass drum low, snare in the middle, hi-hat high.
      filter.type = n.pitch === 36 ? 'lowpass' : n.pitch === 42 ? 'highpass' : 'bandpass';
      filter.frequency.value = n.pitch === 36 ? 180 : n.pitch === 42 ? 7000 : 1800;
      src.connect(filter);
      filter.connect(gain);
      src.start(t);
      src.stop(Math.min(end, t + 0.25));
      return;
    }
    const osc = a.createOscillator();
    osc.type = n.part <= 4 ? 'square' : 'triangle';
    osc.frequency.value = 440 * Math.pow(2, (n.pitch - 69) / 12);
    osc.connect(gain);
    osc.start(t);
    osc.stop(end + 0.02);
  },

  moveCursor() {
    if (!this.plot || !this.audio) return;
    const t = Math.max(0, this.audio.currentTime - this.start);
    // The roll is drawn to fit its pane: the plot's places at that scale.
    const scale = $('roll').clientWidth / this.plot.picture_width || 1;
    const x = (this.plot.left + t * this.plot.pixels_per_second) * scale;
    const cursor = $('cursor');
    cursor.style.left = x + 'px';
    cursor.style.top = this.plot.top * scale + 'px';
    cursor.style.height = this.plot.height * scale + 'px';
    const wrap = $('roll-wrap');
    if (x > wrap.scrollLeft + wrap.clientWidth * 0.8 || x < wrap.scrollLeft) {
      wrap.scrollLeft = Math.max(0, x - wrap.clientWidth * 0.2);
    }
  },

  stop(finished = false) {
    clearInterval(this.timer);
    cancelAnimationFrame(this.frame);
    this.timer = null;
    if (this.audio) {
      this.audio.close();
      this.audio = null;
      this.status((finished ? 'played: ' : 'stopped: ') + this.scheduled + ' of ' + this.order.length + ' notes scheduled');
    }
    $('cursor').hidden = true;
    $('play').disabled = !this.events || this.events.notes.length === 0;
    $('stop').disabled = true;
  },
};

$('play').addEventListener('click', () => player.play());

// Space plays or stops the score shown, from anywhere but a field being typed in or the
// toolbars' own buttons (a member's button is not pressed again by it).
function spaceKey(ev) {
  if (ev.key !== ' ' || ev.ctrlKey || ev.altKey || ev.metaKey) return false;
  const t = ev.target;
  if (t.closest && t.closest('textarea, input, select, .toolbar')) return false;
  return !!player.events && !$('score').hidden;
}
document.addEventListener('keydown', (ev) => {
  if (!spaceKey(ev)) return;
  ev.preventDefault();
  if (ev.repeat) return;
  if (player.audio) player.stop();
  else player.play();
});
document.addEventListener('keyup', (ev) => {
  if (spaceKey(ev)) ev.preventDefault();
});
$('stop').addEventListener('click', () => player.stop());

// ---- start ----------------------------------------------------------------------------

(async () => {
  try {
    state.session = await getJson('session', {});
  } catch (e) {
    $('files-error').textContent = e.message;
    $('files-error').hidden = false;
    return;
  }
  $('folder').textContent = state.session.folder;
  $('mode').textContent = state.session.write
    ? 'scores can be put back' + (state.session.backup ? ' (old archives kept as NAME.bak)' : ' (no backups)')
    : 'read only';
  await showFolder('');
  document.body.setAttribute('data-ready', 'true');
})();
